// GTK dialogs: several-file chooser with the image filter, folder chooser with a create-folder button,
// error boxes, and showing a file through the file manager's D-Bus interface.
#include "gtk_dialogs.h"

#include "paths.h"
#include "saving.h"

namespace velumo {

namespace {

// The image filter's extensions (GIF is left out of the filter, as the page's users expect).
constexpr const char* kFilterExts[] = {".jpg", ".jpeg", ".png", ".bmp", ".webp", ".tif", ".tiff"};

// Tests the full file name first and falls back to the display name, rejecting an entry that has
// neither. Its lower-case extension must equal one of the listed ones exactly, so a ".gif" file is
// hidden under the image filter but still shows under the all-files filter.
gboolean imageFilter(const GtkFileFilterInfo* info, gpointer) {
    const char* name = info->filename ? info->filename : info->display_name;
    if (!name) return FALSE;
    const std::string ext = lowerExt(name);
    for (const char* e : kFilterExts) {
        if (ext == e) return TRUE;
    }
    return FALSE;
}

// Builds a modal, local-only chooser with its title and both button labels taken from the
// catalogue. The accept button reads "open" for an open action and "choose" for any other action.
// The caller runs the dialog and must destroy it with gtk_widget_destroy.
GtkWidget* chooser(GtkWindow* parent, const Catalogue& cat, const std::string& titleId,
                   GtkFileChooserAction action) {
    const std::string title = format(cat, titleId);
    const std::string cancel = format(cat, "gtk.button.cancel");
    const std::string accept =
        format(cat, action == GTK_FILE_CHOOSER_ACTION_OPEN ? "gtk.button.open" : "gtk.button.choose");
    GtkWidget* d =
        gtk_file_chooser_dialog_new(title.c_str(), parent, action, cancel.c_str(), GTK_RESPONSE_CANCEL,
                                    accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
    return d;
}

}  // namespace

// Gives no value when the dialog ends with anything but accept, including closing its window. On
// accept it gives the chosen paths in the order GTK lists them.
std::optional<std::vector<std::string>> GtkDialogs::openFiles(const std::string& title,
                                                              const std::string& startDir) {
    GtkWidget* d = chooser(parent_, cat_, title, GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, TRUE);
    GtkFileFilter* images = gtk_file_filter_new();
    gtk_file_filter_set_name(images, text("gtk.filter.images").c_str());
    // Both flags are needed so that imageFilter receives the file name, the display name, or both.
    gtk_file_filter_add_custom(images,
                               GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               imageFilter, nullptr, nullptr);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, text("gtk.filter.all").c_str());
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(fc, images);
    gtk_file_chooser_add_filter(fc, all);
    // The image filter is made active after both filters are added; the all-files filter stays
    // selectable for formats the list leaves out.
    gtk_file_chooser_set_filter(fc, images);
    if (!startDir.empty()) gtk_file_chooser_set_current_folder(fc, startDir.c_str());

    std::optional<std::vector<std::string>> out;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        out.emplace();
        // GTK hands over the list and each string: every name is copied into the result, then
        // freed, and the list itself is freed last.
        GSList* names = gtk_file_chooser_get_filenames(fc);
        for (GSList* n = names; n; n = n->next) {
            out->emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
    }
    // The dialog is destroyed only after the names are read, since they come from the live
    // chooser.
    gtk_widget_destroy(d);
    return out;
}

std::optional<std::string> GtkDialogs::pickFolder(const std::string& prompt, const std::string& startDir) {
    GtkWidget* d = chooser(parent_, cat_, prompt, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_create_folders(fc, TRUE);
    // Selecting the start folder (not entering it) lets OK answer it at once.
    if (!startDir.empty()) gtk_file_chooser_set_filename(fc, startDir.c_str());
    std::optional<std::string> out;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(fc);
        // A null file name on accept becomes an empty string, so the caller can still tell an
        // accept from a cancel.
        out = name ? std::string(name) : std::string();
        g_free(name);
    }
    gtk_widget_destroy(d);
    return out;
}

void GtkDialogs::showItem(const std::string& path) {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    // A path GLib cannot turn into a file URI, such as a relative one, raises HostError with
    // GLib's message.
    if (!uri) {
        const std::string msg = err->message;
        g_error_free(err);
        throw HostError(msg);
    }
    // The file manager selects the file; without one on the bus, open its folder instead.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        const gchar* uris[] = {uri, nullptr};
        // ShowItems takes the URI array and an empty startup id. The call waits at most 3000 ms,
        // and any non-null reply counts as success.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            g_free(uri);
            return;
        }
    }
    g_free(uri);
    // `err` is still null here, because the first conversion succeeded. If the folder's URI cannot
    // be made, `ok` is false and the message names the folder.
    gchar* dirUri = g_filename_to_uri(dirOf(path).c_str(), nullptr, nullptr);
    const gboolean ok = dirUri && g_app_info_launch_default_for_uri(dirUri, nullptr, &err);
    g_free(dirUri);
    if (!ok) {
        const std::string msg = err ? err->message : "cannot open " + dirOf(path);
        if (err) g_error_free(err);
        throw HostError(msg);
    }
}

// An unknown code or the current language changes nothing. The window is retitled only when a
// parent has been set.
void GtkDialogs::setLanguage(const std::string& code) {
    const auto l = languageOfCode(code);
    if (!l || *l == cat_.language) return;
    cat_ = catalogueFor(*l);
    if (parent_) gtk_window_set_title(parent_, text("app.title").c_str());
}

void errorBox(const std::string& title, const std::string& text) {
    // The text is passed through "%s", so a percent sign in a message is shown as it is.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

}  // namespace velumo
