// Language layer: shows the page's Russian texts in Russian, Hebrew or English, translating the live document.

// Catalogue rows: [Russian source, Hebrew, English].
const ROWS = [
  ['Открыть файлы', 'פתח קבצים', 'Open files'],
  ['Открыть папку', 'פתח תיקייה', 'Open folder'],
  ['Результат', 'תוצאה', 'Result'],
  ['Вся страница', 'עמוד שלם', 'Whole page'],
  ['Масштаб', 'הגדלה', 'Zoom'],
  ['По ширине', 'לפי רוחב', 'Fit width'],
  ['Целиком', 'התאם הכול', 'Fit all'],
  ['Сохранить', 'שמור', 'Save'],
  ['Сохранить все', 'שמור הכול', 'Save all'],
  ['Нет файлов', 'אין קבצים', 'No files'],
  ['Очистить', 'נקה', 'Clear'],
  ['↕ По паршиот', '↕ לפי פרשיות', '↕ By parshiyot'],
  ['Перетащите сюда фотографии колонок или папку', 'גררו לכאן תמונות של עמודות או תיקייה', 'Drag photos of columns or a folder here'],
  ['JPG, PNG, BMP, TIFF; на одной фотографии может быть несколько колонок', 'JPG, PNG, BMP, TIFF; תמונה אחת יכולה להכיל כמה עמודות', 'JPG, PNG, BMP, TIFF; one photo may contain several columns'],
  ['или нажмите «Открыть файлы» (Ctrl+O)', 'או לחצו על „פתח קבצים” (Ctrl+O)', 'or click “Open files” (Ctrl+O)'],
  ['Тип', 'סוג', 'Type'],
  ['Авто', 'אוטומטי', 'Auto'],
  ['Свиток', 'תורה', 'Torah'],
  ['Мезуза', 'מזוזה', 'Mezuzah'],
  ['Тфилин', 'תפילין', 'Tefillin'],
  ['Выбелить всё вне текста', 'הלבן את כל מה שמחוץ לטקסט', 'Whiten everything outside the text'],
  ['Проверка', 'בדיקה', 'Check'],
  ['Строк в колонке', 'שורות בעמודה', 'Lines per column'],
  ['Файл', 'קובץ', 'File'],
  ['Наклон', 'הטיה', 'Skew'],
  ['Определить автоматически', 'זהה אוטומטית', 'Detect automatically'],
  ['Колонка', 'עמודה', 'Column'],
  ['◀ левая', '◀ שמאלה', '◀ left'],
  ['правая ▶', 'ימינה ▶', 'right ▶'],
  ['Сохранять все полные колонки фотографии', 'שמור את כל העמודות השלמות שבתמונה', 'Save all complete columns of the photo'],
  ['Не сохранять эту колонку', 'אל תשמור עמודה זו', 'Don’t save this column'],
  ['Сохранять эту колонку', 'שמור עמודה זו', 'Save this column'],
  ['Выбрать эту колонку', 'בחר עמודה זו', 'Select this column'],
  ['В режиме «Вся страница» показаны рамки всех колонок; щёлкните по рамке, чтобы выбрать колонку.', 'בתצוגת „עמוד שלם” מוצגות המסגרות של כל העמודות; לחצו על מסגרת כדי לבחור את העמודה.', 'In “Whole page” view the frames of all columns are shown; click a frame to select that column.'],
  ['Рамка', 'מסגרת', 'Frame'],
  ['В режиме «Вся страница» края рамки можно перетаскивать мышью.', 'בתצוגת „עמוד שלם” אפשר לגרור את שולי המסגרת בעכבר.', 'In “Whole page” view you can drag the frame edges with the mouse.'],
  ['Сбросить на автоматическую', 'חזור למסגרת אוטומטית', 'Reset to automatic'],
  ['Поля вокруг букв', 'שוליים סביב האותיות', 'Margin around letters'],
  ['Выпрямление строк', 'יישור שורות', 'Line straightening'],
  ['Выпрямлять изогнутые строки', 'ישר שורות עקומות', 'Straighten curved lines'],
  ['Только когда строки заметно изогнуты; ровные фотографии не меняются.', 'רק כשהשורות עקומות באופן נראה לעין; תמונות ישרות אינן משתנות.', 'Only when the lines are visibly curved; straight photos are not changed.'],
  ['Сохранение', 'שמירה', 'Saving'],
  ['Вид', 'מראה', 'Look'],
  ['Формат', 'פורמט', 'Format'],
  ['как на фото', 'כמו בתמונה', 'as in the photo'],
  ['для проверки (серый, белый фон)', 'לבדיקה (אפור, רקע לבן)', 'for checking (gray, white background)'],
  ['При сохранении программа спросит, нумеровать ли файлы по порядку (001, 002…).', 'בשמירה התוכנה תשאל אם למספר את הקבצים לפי הסדר (001, 002…).', 'When saving, the program asks whether to number the files in order (001, 002…).'],
  ['Папка:', 'תיקייה:', 'Folder:'],
  ['рядом с фотографиями, в папке «crop»', 'ליד התמונות, בתיקייה „crop”', 'next to the photos, in a “crop” folder'],
  ['Выбрать…', 'בחר…', 'Choose…'],
  ['По умолчанию', 'ברירת מחדל', 'Default'],
  ['Нумеровать файлы по порядку?', 'למספר את הקבצים לפי הסדר?', 'Number the files in order?'],
  ['Да, по порядку:', 'כן, לפי הסדר:', 'Yes, in order:'],
  ['Начать с номера', 'התחל ממספר', 'Start from number'],
  ['Нет, оставить имена фотографий:', 'לא, השאר את שמות התמונות:', 'No, keep photo names:'],
  ['Куда сохранить?', 'היכן לשמור?', 'Where to save?'],
  ['В папку исходников:', 'בתיקיית המקור:', 'In the source folder:'],
  ['В DUK:', 'ל־DUK:', 'Into DUK:'],
  ['новая папка', 'תיקייה חדשה', 'new folder'],
  ['добавить в последнюю', 'הוסף לאחרונה', 'add to the last one'],
  ['Отмена', 'ביטול', 'Cancel'],
  ['Клавиши', 'מקשים', 'Keys'],
  ['Готово', 'מוכן', 'Done'],
  ['Выпрямляет и обрезает фотографии и сканы свитков Торы, мезуз и паршиот тфилин для компьютерной проверки (DUK).', 'מיישר וחותך תמונות וסריקות של ספרי תורה, מזוזות ופרשיות תפילין לבדיקת מחשב (DUK).', 'Straightens and crops photos and scans of Torah scrolls, mezuzot and tefillin parshiyot for computer checking (DUK).'],
  ['предыдущий / следующий файл', 'הקובץ הקודם / הבא', 'previous / next file'],
  ['наклон −0.1° / +0.1°', 'הטיה −0.1° / +0.1°', 'skew −0.1° / +0.1°'],
  ['повернуть на 90° (Shift+R — обратно)', 'סובב 90° (Shift+R — בחזרה)', 'rotate 90° (Shift+R — back)'],
  ['другая колонка', 'עמודה אחרת', 'another column'],
  ['сохранять / не сохранять колонку', 'שמור / אל תשמור את העמודה', 'save / don’t save the column'],
  ['следующий файл с предупреждением', 'הקובץ הבא עם אזהרה', 'next file with a warning'],
  ['Пробел', 'רווח', 'Space'],
  ['результат / вся страница', 'תוצאה / עמוד שלם', 'result / whole page'],
  ['масштаб', 'הגדלה', 'zoom'],
  ['Ctrl+колесо', 'Ctrl+גלגלת', 'Ctrl+wheel'],
  ['масштаб мышью', 'הגדלה בעכבר', 'zoom with the mouse'],
  ['сохранить текущий', 'שמור את הנוכחי', 'save current'],
  ['Удалить', 'Del', 'Del'],
  ['убрать из списка', 'הסר מהרשימה', 'remove from the list'],
  ['Alt+стрелки', 'Alt+↑ ↓', 'Alt+↑ ↓'],
  ['переместить файл (тфилин)', 'הזז את הקובץ (תפילין)', 'move the file (tefillin)'],
  ['О программе', 'אודות', 'About'],
  ['справка', 'עזרה', 'help'],
  ['Свиток: выпрямление и плотная обрезка по буквам; каждая полная колонка на фото сохраняется отдельным файлом.', 'תורה: יישור וחיתוך צמוד לאותיות; כל עמודה שלמה בתמונה נשמרת כקובץ נפרד.', 'Torah: straightening and tight cropping to the letters; every complete column in the photo is saved as a separate file.'],
  ['Мезуза: выпрямление (в том числе снимков, сделанных боком или вверх ногами) и чистая прямоугольная обрезка вокруг текста; стол по краям убирается, больше ничего не выбеливается (по желанию — галочка ниже).', 'מזוזה: יישור (גם של תמונות שצולמו על הצד או הפוכות) וחיתוך מלבני נקי סביב הטקסט; השולחן שבשוליים מוסר, ושום דבר אחר אינו מולבן (לבחירה — תיבת הסימון למטה).', 'Mezuzah: straightening (also of photos taken sideways or upside down) and a clean rectangular crop around the text; the table at the edges is removed, nothing else is whitened (optional — checkbox below).'],
  ['Тфилин: выпрямление и чистая обрезка вокруг текста; по желанию — выбеливание всего вне текста.', 'תפילין: יישור וחיתוך נקי סביב הטקסט; לבחירה — הלבנת כל מה שמחוץ לטקסט.', 'Tefillin: straightening and a clean crop around the text; optionally whitening everything outside the text.'],
  ['Предупреждений нет', 'אין אזהרות', 'No warnings'],
  ['авто', 'אוטומטית', 'auto'],
  ['вручную', 'ידנית', 'manual'],
  ['весь текст', 'כל הטקסט', 'all text'],
  ['не найдено', 'לא נמצא', 'not found'],
  ['неполная', 'חלקית', 'incomplete'],
  ['не удалось открыть', 'לא ניתן לפתוח', 'could not open'],
  ['ошибка обработки', 'שגיאת עיבוד', 'processing error'],
  ['текст не найден', 'לא נמצא טקסט', 'text not found'],
  ['не удалось посчитать строки', 'לא ניתן לספור את השורות', 'could not count the lines'],
  ['неполная колонка у края снимка', 'עמודה חלקית בשולי התמונה', 'incomplete column at the photo edge'],
  ['узкая полоска текста отдельно от колонки (начала или концы строк?) — не сохраняется, проверьте', 'רצועת טקסט צרה בנפרד מהעמודה (תחילות או סופי שורות?) — לא נשמרת, נא לבדוק', 'narrow strip of text apart from the column (line starts or ends?) — not saved, please check'],
  ['рядом с колонкой узкая полоска текста, не присоединённая к ней: проверьте, не обрезаны ли начала или концы строк', 'רצועת טקסט צרה ליד העמודה אינה מחוברת אליה: בדקו שלא נחתכו תחילות או סופי שורות', 'a narrow strip of text next to the column is not joined to it: check that no line starts or ends are cut'],
  ['паршия определена неуверенно — проверьте порядок', 'הפרשה זוהתה בוודאות נמוכה — בדקו את הסדר', 'parsha identified with low confidence — check the order'],
  ['снимок, возможно, повёрнут неверно (вверх ногами или на четверть) — проверьте поворот', 'ייתכן שהתמונה סובבה לא נכון (הפוכה או ברבע סיבוב) — בדקו את הסיבוב', 'the photo may be turned wrong (upside down or by a quarter) — check the turn'],
  ['текст касается края снимка: проверьте, не обрезаны ли начала или концы строк', 'הטקסט נוגע בשולי התמונה: בדקו שלא נחתכו תחילות או סופי שורות', 'text touches the photo edge: check that no line starts or ends are cut'],
  ['Обработка…', 'מעבד…', 'Processing…'],
  ['обработка…', 'בעיבוד…', 'processing…'],
  ['Список очищен', 'הרשימה נוקתה', 'List cleared'],
  ['Не удалось открыть файл', 'לא ניתן לפתוח את הקובץ', 'Could not open the file'],
  ['Загрузка…', 'טוען…', 'Loading…'],
  ['Не удалось показать изображение', 'לא ניתן להציג את התמונה', 'Could not show the picture'],
  ['папка загрузок браузера', 'תיקיית ההורדות של הדפדפן', 'browser downloads folder'],
  ['папка загрузок', 'תיקיית ההורדות', 'downloads folder'],
  ['1 файл', 'קובץ אחד', '1 file'],
  ['⚠ Предупреждения', '⚠ אזהרות', '⚠ Warnings'],
  ['Язык / שפה', 'שפה / Язык', 'Language / שפה'],
  ['Следующий файл с предупреждением (N)', 'הקובץ הבא עם אזהרה (N)', 'Next file with a warning (N)'],
  ['О программе (F1)', 'אודות (F1)', 'About (F1)'],
  ['Тип определяется для каждой партии фотографий', 'הסוג מזוהה לכל קבוצת תמונות', 'The type is detected for each set of photos'],
  ['Тфилин: קדש, והיה כי יביאך, שמע, והיה אם שמוע', 'תפילין: קדש, והיה כי יביאך, שמע, והיה אם שמוע', 'Tefillin: קדש, והיה כי יביאך, שמע, והיה אם שמוע'],
  ['0 — не проверять', '0 — ללא בדיקה', '0 — don’t check'],
  ['определено: свиток', 'זוהה: תורה', 'detected: Torah'],
  ['определено: мезуза', 'זוהה: מזוזה', 'detected: mezuzah'],
  ['определено: тфилин', 'זוהה: תפילין', 'detected: tefillin'],
  ['Сканер', 'סורק', 'Scanner'],
  ['■ Остановить сканер', '■ עצור את הסורק', '■ Stop scanner'],
  ['Сканер мезуз', 'סורק מזוזות', 'Mezuzah scanner'],
  ['Сканер мезуз: каждый новый скан в папке сканера выпрямляется, обрезается и сохраняется автоматически', 'סורק מזוזות: כל סריקה חדשה בתיקיית הסורק מיושרת, נחתכת ונשמרת אוטומטית', 'Mezuzah scanner: every new scan in the scanner folder is straightened, cropped and saved automatically'],
  ['Каждый новый скан, появившийся в папке сканера, выпрямляется, обрезается и сохраняется автоматически. Сканы с предупреждениями (⚠) автоматически не сохраняются: проверьте их, исправьте и нажмите «Сохранить».', 'כל סריקה חדשה שמופיעה בתיקיית הסורק מיושרת, נחתכת ונשמרת אוטומטית. סריקות עם אזהרות (⚠) אינן נשמרות אוטומטית: בדקו אותן, תקנו ולחצו „שמור”.', 'Every new scan that appears in the scanner folder is straightened, cropped and saved automatically. Scans with warnings (⚠) are not saved automatically: check them, fix them and click “Save”.'],
  ['Папка сканера', 'תיקיית הסורק', 'Scanner folder'],
  ['не выбрана', 'לא נבחרה', 'not selected'],
  ['Куда сохранять', 'היכן לשמור', 'Where to save'],
  ['В программе сканера: формат JPEG, цвет, 300–600 dpi, сохранение в эту папку.', 'בתוכנת הסורק: פורמט JPEG, צבע, 300–600 dpi, שמירה לתיקייה זו.', 'In the scanner software: JPEG format, color, 300–600 dpi, saving into this folder.'],
  ['DUK, новая папка', 'DUK, תיקייה חדשה', 'DUK, new folder'],
  ['DUK, добавить в последнюю', 'DUK, הוסף לאחרונה', 'DUK, add to the last one'],
  ['В папку:', 'לתיקייה:', 'To folder:'],
  ['Имена по порядку сканирования:', 'השמות לפי סדר הסריקה:', 'Names follow the scan order:'],
  ['Запустить', 'התחל', 'Start'],
  ['рядом со сканами, в папке «crop»', 'ליד הסריקות, בתיקייה „crop”', 'next to the scans, in a “crop” folder'],
  ['сканер мезуз: запуск / остановка', 'סורק מזוזות: הפעלה / עצירה', 'mezuzah scanner: start / stop'],
  ['Сканер сохранил PDF — выберите формат JPEG в Button Manager', 'הסורק שמר PDF — בחרו פורמט JPEG ב־Button Manager', 'The scanner saved a PDF — choose JPEG format in Button Manager'],
  ['Скан ещё обрабатывается…', 'הסריקה עדיין בעיבוד…', 'The scan is still being processed…'],
  ['Нечего сохранять: текст не найден', 'אין מה לשמור: לא נמצא טקסט', 'Nothing to save: text not found'],
  ['Все сканы уже сохранены', 'כל הסריקות כבר נשמרו', 'All scans are already saved'],
  ['Ждём окончания обработки сканов…', 'ממתין לסיום עיבוד הסריקות…', 'Waiting for the scans to finish processing…'],
  ['Сканер работает только в программе для Windows', 'הסורק פועל רק בתוכנה עבור Windows', 'The scanner works only in the Windows program'],
  ['Папка DUK…', 'תיקיית DUK…', 'DUK folder…'],
  ['Папка DUK не найдена', 'תיקיית DUK לא נמצאה', 'DUK folder not found'],
  ['имя_crop.jpg', 'שם_crop.jpg', 'name_crop.jpg'],
];

// Rules in the order they are applied: [pattern over the source, Hebrew template, English template].
// A pattern with the g flag replaces every occurrence, otherwise the first. Rule 37 works on the result of
// rule 10, so its pattern differs per language (see RULE37).
const RULE_ROWS = [
  [/^Файлов: (\d+)$/, 'קבצים: $1', 'Files: $1'],
  [/^(\d+) строк$/, '$1 שורות', '$1 lines'],
  [/ · (\d+(?:\/\d+)*) строк/g, ' · $1 שורות', ' · $1 lines'],
  [/ · не сохраняется/g, ' · לא נשמרת', ' · not saved'],
  [/^(\d+) из (\d+) \(справа\)$/, '$1 מתוך $2 (מימין)', '$1 of $2 (from the right)'],
  [/(^|· )кол\. (\d+)\/(\d+)/, '$1עמ׳ $2/$3', '$1col. $2/$3'],
  // A count of columns stands alone or as one piece of a status line.
  [/(^|· )(\d+) колонок(?= · |$)/, '$1$2 עמודות', '$1$2 columns'],
  [/обработка (\d+) из (\d+)/, 'מעבד $1 מתוך $2', 'processing $1 of $2'],
  [/сохранение (\d+) из (\d+)/, 'שומר $1 מתוך $2', 'saving $1 of $2'],
  [/^Сохранено файлов: (\d+)/, 'נשמרו קבצים: $1', 'Files saved: $1'],
  [/^Сохранено: /, 'נשמר: ', 'Saved: '],
  [/^сохранено ✓ · /, 'נשמר ✓ · ', 'saved ✓ · '],
  [/^Сохранить в (.+)$/, 'שמור אל $1', 'Save to $1'],
  [/^Файлов к сохранению: (\d+)\./, 'קבצים לשמירה: $1.', 'Files to save: $1.'],
  [/^Отсортировано: (\d+) компл\./, 'מוין: $1 סטים', 'Sorted: $1 sets'],
  [/ · не уверен в (\d+) — проверьте \(⚠\)/, ' · לא בטוח לגבי $1 — בדקו (⚠)', ' · unsure about $1 — check (⚠)'],
  [/ · с предупреждениями: (\d+) \(кнопка ⚠\)/, ' · עם אזהרות: $1 (כפתור ⚠)', ' · with warnings: $1 (⚠ button)'],
  [/^высота букв ~(\d+) px/, 'גובה האותיות ~$1 px', 'letter height ~$1 px'],
  [/^дубликат «(.+)» — не сохраняется$/, 'כפילות של „$1” — לא נשמר', 'duplicate of “$1” — not saved'],
  [/^большой наклон снимка \((.+)\)$/, 'הטיה גדולה של התמונה ($1)', 'large photo skew ($1)'],
  [/^очень мелкие буквы \(~(\d+) px\): снимите ближе$/, 'אותיות קטנות מאוד (~$1 px): צלמו מקרוב יותר', 'very small letters (~$1 px): take a closer photo'],
  [/^(\d+) строк, должно быть (\d+)$/, '$1 שורות, צריך להיות $2', '$1 lines, should be $2'],
  [/^строки изогнуты \(до (\d+) px\): выпрямлено$/, 'השורות עקומות (עד $1 px): יושרו', 'lines are curved (up to $1 px): straightened'],
  [/^Не удалось сохранить: /, 'השמירה נכשלה: ', 'Could not save: '],
  [/^Ошибка при сохранении: /, 'שגיאה בשמירה: ', 'Error while saving: '],
  [/^Не удалось создать папку /, 'לא ניתן ליצור את התיקייה ', 'Could not create folder '],
  [/^Сканер: (.+?) → (.+?) · сканов (\d+) · сохранено (\d+)/, 'סורק: $1 → $2 · סריקות $3 · נשמרו $4', 'Scanner: $1 → $2 · scans $3 · saved $4'],
  [/ · в обработке (\d+)/, ' · בעיבוד $1', ' · processing $1'],
  [/ · ждут проверки (\d+) \(Ctrl\+S\)/, ' · ממתינות לבדיקה $1 (Ctrl+S)', ' · awaiting check $1 (Ctrl+S)'],
  [/^Сканер включён: ждём новые сканы в (.+) · сохранение в (.+)$/, 'הסורק פועל: ממתין לסריקות חדשות ב־$1 · שמירה אל $2', 'Scanner on: waiting for new scans in $1 · saving to $2'],
  [/^Сканер остановлен · сохранено (\d+)/, 'הסורק נעצר · נשמרו $1', 'Scanner stopped · saved $1'],
  [/ · не сохранено \(предупреждения\): (\d+)/, ' · לא נשמרו (אזהרות): $1', ' · not saved (warnings): $1'],
  [/^(.+): есть предупреждения — проверьте и нажмите Ctrl\+S$/, '$1: יש אזהרות — בדקו ולחצו Ctrl+S', '$1: has warnings — check it and press Ctrl+S'],
  [/^Заменено: /, 'הוחלף: ', 'Replaced: '],
  [/^Не удалось открыть папку сканера: /, 'לא ניתן לפתוח את תיקיית הסורק: ', 'Could not open the scanner folder: '],
  [/^Дубликат «(.+)» — не сохранён$/, 'כפילות של „$1” — לא נשמר', 'Duplicate of “$1” — not saved'],
  null, // rule 37, per language below
  [/ файла\(ов\)/g, ' קבצים', ' files'],
  [/ Порядок паршиот сохраняется только при нумерации по порядку\./, ' סדר הפרשיות נשמר רק במספור לפי הסדר.', ' The order of the parshiyot is kept only when numbering in order.'],
  [/ Пары тфилин: (\d+) — каждая в своей подпапке \(001, 002, …\), нумерация с 001 в каждой\./, ' זוגות תפילין: $1 — כל זוג בתת־תיקייה משלו (001, 002, …), במספור מ־001 בכל אחת.', ' Tefillin pairs: $1 — each in its own subfolder (001, 002, …), numbered from 001 in each.'],
  [/ · пар тфилин: (\d+), подпапки (\S+)–(\S+)/, ' · זוגות תפילין: $1, תתי־תיקיות $2–$3', ' · tefillin pairs: $1, subfolders $2–$3'],
  [/^колонка шире остальных на (\d+)%$/, 'העמודה רחבה מהאחרות ב־$1%', 'column wider than the others by $1%'],
  [/^колонка уже остальных на (\d+)%$/, 'העמודה צרה מהאחרות ב־$1%', 'column narrower than the others by $1%'],
];
// "Сохранено файлов: 3 в /path": the word "в" after the already translated count.
const RULE37 = {
  he: [/^(נשמרו קבצים: \d+) в /, '$1 אל '],
  en: [/^(Files saved: \d+) в /, '$1 to '],
};

function build(lang) {
  const col = lang === 'he' ? 1 : 2;
  const dict = new Map(ROWS.map((r) => [r[0], r[col]]));
  const rules = RULE_ROWS.map((r) => (r ? [r[0], r[col]] : RULE37[lang]));
  return { dict, rules };
}
export const CATALOGUE = { he: build('he'), en: build('en') };

const CYR = /[А-Яа-яЁё]/;
const ANGLE = /[+\-−]?\d+(?:\.\d+)?°/g;
const SEP = ' · ';

// Translation of one text into 'he' or 'en'; texts without Cyrillic letters pass unchanged.
export function tr(text, lang = 'he') {
  const t = String(text).trim();
  if (!t || !CYR.test(t)) return String(text);
  const cat = CATALOGUE[lang];
  if (!cat) return String(text);
  let out = cat.dict.get(t);
  if (out === undefined) {
    out = t;
    for (const [re, tpl] of cat.rules) {
      re.lastIndex = 0;
      out = out.replace(re, tpl);
    }
    if (out.includes(SEP)) {
      out = out.split(SEP).map((p) => (cat.dict.has(p) ? cat.dict.get(p) : p)).join(SEP);
    }
  }
  // Signed angles keep their sign on the left inside right-to-left text.
  if (lang === 'he') out = out.replace(ANGLE, '\u2066$&\u2069');
  const s = String(text);
  const at = s.indexOf(t);
  return s.slice(0, at) + out + s.slice(at + t.length);
}

// Start language: the control's language tag, unless a valid choice is stored.
export function startLang(navLang, stored) {
  if (['ru', 'he', 'en'].includes(stored)) return stored;
  const p = String(navLang || '').slice(0, 2).toLowerCase();
  if (p === 'he' || p === 'iw') return 'he';
  if (p === 'ru' || p === 'uk') return 'ru';
  return 'en';
}

export const NEXT = { ru: 'he', he: 'en', en: 'ru' };
const LABEL = { ru: 'עב', he: 'EN', en: 'RU' };

// The live document side: only in a page.
function install() {
  let stored = null;
  try { stored = localStorage.getItem('velumoLang'); } catch { /* storage unavailable */ }
  let lang = startLang(navigator.language, stored);
  const texts = new WeakMap(); // text node → record
  const attrs = new WeakMap(); // element → { title, aria-label } records
  const ATTRS = ['title', 'aria-label'];

  const recordOf = (old, cur) =>
    old && (cur === old.ru || cur === old.he || cur === old.en) ? old : { ru: cur, he: tr(cur, 'he'), en: tr(cur, 'en') };
  const pick = (rec) => rec[lang] || rec.ru;

  function pass() {
    const body = document.body;
    if (!body) return;
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const p = n.parentNode && n.parentNode.nodeName;
      if (p === 'SCRIPT' || p === 'STYLE') continue;
      const rec = recordOf(texts.get(n), n.nodeValue);
      texts.set(n, rec);
      const want = pick(rec);
      if (n.nodeValue !== want) n.nodeValue = want;
    }
    for (const el of body.querySelectorAll('[title],[aria-label]')) {
      let recs = attrs.get(el);
      if (!recs) attrs.set(el, (recs = {}));
      for (const a of ATTRS) {
        if (!el.hasAttribute(a)) continue;
        const rec = recordOf(recs[a], el.getAttribute(a));
        recs[a] = rec;
        const want = pick(rec);
        if (el.getAttribute(a) !== want) el.setAttribute(a, want);
      }
    }
    document.documentElement.lang = lang;
    document.documentElement.dir = lang === 'he' ? 'rtl' : 'ltr';
    const b = document.getElementById('bLang');
    if (b && b.firstChild && b.firstChild.nodeValue !== LABEL[lang]) b.firstChild.nodeValue = LABEL[lang];
  }

  let waiting = false;
  const schedule = () => {
    if (waiting) return;
    waiting = true;
    requestAnimationFrame(() => {
      waiting = false;
      if (lang !== 'ru') pass();
    });
  };

  const api = {
    get lang() { return lang; },
    set(l) {
      if (!['ru', 'he', 'en'].includes(l)) return;
      lang = l;
      try { localStorage.setItem('velumoLang', l); } catch { /* not remembered */ }
      pass();
    },
    tr,
  };
  Object.defineProperty(window, 'i18n', { value: api, configurable: true });

  const start = () => {
    pass();
    new MutationObserver(schedule).observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS,
    });
    const b = document.getElementById('bLang');
    if (b) b.addEventListener('click', () => api.set(NEXT[lang]));
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') install();
