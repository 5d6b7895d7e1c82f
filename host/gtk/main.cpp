// velumo: start-up, the window with the web view, the navigation guard, and calls handed to the window's
// thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "calls.h"
#include "folders.h"
#include "gtk_dialogs.h"
#include "icon.h"
#include "language.h"
#include "listing.h"
#include "page_server.h"
#include "paths.h"
#include "token.h"

using namespace velumo;

namespace {

constexpr int kWidth = 1400, kHeight = 900;
constexpr int kMinWidth = 1000, kMinHeight = 640;
constexpr auto kUiPoll = std::chrono::milliseconds(100);

std::atomic<bool> gClosed{false};

struct App {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string origin;
    bool loaded = false;
    const GtkDialogs* dialogs = nullptr;  // their language is the window's
    bool crashMarked = false;             // the page is told that its reloads follow a crash
};

// Hands a call to the window's thread and waits; gives up once the window is gone.
void runOnWindowThread(const std::function<void()>& fn) {
    if (gClosed) throw HostError("window closed");
    struct Job {
        std::function<void()> fn;
        std::promise<void> done;
    };
    auto* job = new Job{fn, {}};
    std::future<void> done = job->done.get_future();
    auto shared = std::shared_ptr<Job>(job);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto& j = *static_cast<std::shared_ptr<Job>*>(p);
            j->fn();
            j->done.set_value();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Job>(shared), [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
    while (done.wait_for(kUiPoll) != std::future_status::ready) {
        if (gClosed) throw HostError("window closed");
    }
}

constexpr const char* kUsage =
    "Usage: velumo [FILE-OR-FOLDER...]\n"
    "Opens the window; the given photos (a folder: its images) are opened at start.\n"
    "  --version  the version\n"
    "  --help     this text\n";

// The records of the files the program was started with: files in natural order, then each folder's
// images. Relative names are taken from the current folder, since the page asks by full path.
Json startFiles(int argc, char** argv) {
    std::vector<std::string> files, folders;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!onlyFiles && a == "--") {
            onlyFiles = true;
            continue;
        }
        std::error_code ec;
        std::string path = std::filesystem::absolute(a, ec).lexically_normal().string();
        if (ec) path = a;
        (std::filesystem::is_directory(path, ec) ? folders : files).push_back(path);
    }
    if (files.size() > 1) sortNatural(files);
    Json out = Json::array();
    for (const std::string& f : files) out.push_back(toJson(info(f)));
    for (const std::string& d : folders)
        for (const FileInfo& f : listDir(d)) out.push_back(toJson(f));
    return out;
}

// Only the page server's own documents may load: no other page ever sees the token.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    const App& app = *static_cast<App*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string u = uri ? uri : "";
    const bool own = u.rfind(app.origin + "/", 0) == 0;
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
    } else {
        std::fprintf(stderr, "velumo: navigation refused: %s\n", u.c_str());
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Logs what a page script of the self-test answered, under the label passed as user data.
void logScriptAnswer(GObject* view, GAsyncResult* result, gpointer label) {
    const char* what = static_cast<const char*>(label);
    GError* err = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (!value) {
        std::fprintf(stderr, "velumo: %s failed: %s\n", what, err ? err->message : "?");
        if (err) g_error_free(err);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    std::fprintf(stderr, "velumo: %s %s\n", what, text);
    g_free(text);
    g_object_unref(value);
}

// WebKit keeps the paths of dropped files from the page, which sees their names only: the host hands the
// paths over, and the page's bridge finds each dropped file's path by its name.
void handOverDropped(WebKitWebView* view, const gchar* const* uris) {
    nlohmann::json paths = nlohmann::json::array();
    for (const gchar* const* u = uris; u && *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (!path) continue;
        paths.push_back(path);
        g_free(path);
    }
    const std::string js =
        "window.__velumoDropped = " + paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ";";
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The dragged data arrives when the drag enters the view, before the drop reaches the page.
void dragDataReceived(GtkWidget* view, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer) {
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
    gchar** uris = gtk_selection_data_get_uris(data);
    handOverDropped(WEBKIT_WEB_VIEW(view), uris);
    g_strfreev(uris);
}

// With VELUMO_SELFTEST set, proves the start script ran and one bound call travels both ways; with
// VELUMO_SELFTEST_DROP naming a file or folder too, drops it on the page as the desktop does: its path
// through the host, and a File without its path in the drop event.
void runSelfTest(WebKitWebView* view) {
    static constexpr const char* kBody =
        "const token = typeof window.__TOKEN === 'string' && window.__TOKEN.length === 32;"
        "const next = await window.goNextNum('/nonexistent/velumo-self-test');"
        "return JSON.stringify({token, goNextNum: next, title: document.title, api: typeof window.api});";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                   logScriptAnswer, const_cast<char*>("self-test"));
    const char* drop = g_getenv("VELUMO_SELFTEST_DROP");
    if (!drop || !*drop) return;
    gchar* uri = g_filename_to_uri(drop, nullptr, nullptr);
    if (!uri) return;
    const gchar* uris[] = {uri, nullptr};
    handOverDropped(view, uris);
    gchar* name = g_path_get_basename(drop);
    // The page's modules may still be starting when the load is reported: the drop waits for them.
    static constexpr const char* kDrop =
        "for (let i = 0; !window.velumo && i < 600; i++) await new Promise((r) => setTimeout(r, 50));"
        "const dt = new DataTransfer(); dt.items.add(new File([], name));"
        "document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", name);
    webkit_web_view_call_async_javascript_function(view, kDrop, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_free(name);
    g_free(uri);
}

// The page's report of each picture it drew (item, size, mean of its pixels), logged for the self-test.
void pageReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stderr, "velumo: drawn %s\n", text);
    g_free(text);
}

// With VELUMO_SELFTEST set, reports the items of the files given at start once each is analysed (or
// what there is after a bounded wait), so a test sees the photos really opened.
void reportStartFiles(WebKitWebView* view) {
    static constexpr const char* kBody =
        "const items = () => (window.velumo ? window.velumo.S.items : []);"
        "for (let i = 0; i < 600 && !(items().length && items().every((it) => it.ready)); i++)"
        "  await new Promise((r) => setTimeout(r, 100));"
        "return JSON.stringify(items().map((it) => ({name: it.name, ready: !!it.ready, error: !!it.error,"
        "  found: !!it.found, cols: (it.cols || []).length})));";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                   logScriptAnswer, const_cast<char*>("start files"));
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static_cast<App*>(data)->loaded = true;
    std::fprintf(stderr, "velumo: page loaded: %s\n", webkit_web_view_get_uri(view));
    if (g_getenv("VELUMO_SELFTEST")) {
        runSelfTest(view);
        reportStartFiles(view);
    }
}

void webProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    App& app = *static_cast<App*>(data);
    if (!app.loaded) {
        const Catalogue& cat = app.dialogs->catalogue();
        errorBox(format(cat, "app.title"),
                 format(cat, "gtk.error.webkit", {{"package", std::string("libwebkit2gtk-4.1-0")}}));
        gtk_main_quit();
        return;
    }
    std::fprintf(stderr, "velumo: the page's process ended; reloading\n");
    // The reloaded page brings its list back from its session storage and says why it was reloaded.
    if (!app.crashMarked) {
        const gchar* allow[] = {"http://127.0.0.1/*", nullptr};
        WebKitUserScript* mark = webkit_user_script_new(
            "window.__VELUMO_RELOADED = 'crash';\n", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), mark);
        webkit_user_script_unref(mark);
        app.crashMarked = true;
    }
    webkit_web_view_reload(view);
}

gboolean onSignal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

WebKitWebView* makeView(App& app, const std::string& token, const Json& files) {
    const std::string data = joinPath(appDir(), "webview");
    WebKitWebsiteDataManager* store =
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                        joinPath(data, "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
    g_object_unref(store);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The allow list ignores ports, so it names the loopback host only; decidePolicy pins the port.
    const gchar* allow[] = {"http://127.0.0.1/*", nullptr};
    // The files given at start ride along with the start script; ASCII-only JSON is a safe JS literal.
    std::string script = startScript(token);
    if (!files.empty())
        script +=
            "window.__START_FILES = " + files.dump(-1, ' ', true, Json::error_handler_t::replace) + ";\n";
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
    if (g_getenv("VELUMO_SELFTEST")) {
        webkit_user_content_manager_register_script_message_handler(content, "velumo");
        g_signal_connect(content, "script-message-received::velumo", G_CALLBACK(pageReport), nullptr);
    }

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), &app);
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), &app);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), &app);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(dragDataReceived), nullptr);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so they work without a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velumo %s\n", VELUMO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // The page's engine runs in the web process's quick WebAssembly tier only: the optimising tier spends
    // far longer compiling the engine's large functions than it ever saves (a first analysis took 16 s there
    // against 0.4 s without it). Set before the web process starts, which inherits it; a user's own value
    // is kept.
    g_setenv("JSC_useOMGJIT", "false", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "velumo: no display to open the window on\n");
        return 1;
    }
    GtkDialogs dialogs(environmentLanguage());
    const auto startFailed = [&](const std::string& reason) {
        const Catalogue& cat = dialogs.catalogue();
        errorBox(format(cat, "gtk.error.title"), format(cat, "gtk.error.start", {{"reason", reason}}));
    };
    std::string token;
    try {
        token = makeToken();
    } catch (const std::exception& e) {
        startFailed(e.what());
        return 1;
    }
    SavedPaths saved;
    HostContext ctx{dialogs, saved};
    PageServer server(ctx, token, runOnWindowThread);
    std::string err;
    if (!server.listen(kPreferredPort, err)) {
        startFailed(err);
        return 1;
    }
    server.start();

    App app;
    app.origin = server.origin();
    app.dialogs = &dialogs;
    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(app.window);
    gtk_window_set_title(win, format(dialogs.catalogue(), "app.title").c_str());
    gtk_window_set_default_size(win, kWidth, kHeight);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    GList* icons = appIcons();
    gtk_window_set_icon_list(win, icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    dialogs.setParent(win);

    app.view = makeView(app, token, startFiles(argc, argv));
    gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
    g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(app.window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer view) {
                         if (gtk_window_is_active(GTK_WINDOW(w))) gtk_widget_grab_focus(GTK_WIDGET(view));
                     }),
                     app.view);
    g_unix_signal_add(SIGTERM, onSignal, nullptr);
    g_unix_signal_add(SIGINT, onSignal, nullptr);

    gtk_widget_show_all(app.window);
    gtk_window_present(win);
    std::fprintf(stderr, "velumo: serving %s/\n", app.origin.c_str());
    webkit_web_view_load_uri(app.view, (app.origin + "/index.html").c_str());
    gtk_main();

    gClosed = true;
    server.stop();
    return 0;
}
