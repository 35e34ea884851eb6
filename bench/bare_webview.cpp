// A bare WebKitGTK window loading one URL: the yardstick for the app's launch time.
// With a folder as second argument it also serves that folder over the scheme "kivo"
// the plain way: each file read whole into memory and handed over as one buffer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {
std::string folder;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string file = folder + webkit_uri_scheme_request_get_path(request);
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
        GError* e = g_error_new_literal(g_quark_from_static_string("bare"), 1, "no such file");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    const char* type = g_str_has_suffix(file.c_str(), ".html") ? "text/html" : "application/octet-stream";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: bench_bare_webview URL [FOLDER]\n");
        return 2;
    }
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    if (argc > 2) {
        folder = argv[2];
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "kivo", serve, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "kivo");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kivo");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 700);
    // BARE_MAXIMIZED=1: as large as the app's first room window (the screen's work area).
    if (const char* m = g_getenv("BARE_MAXIMIZED"); m && *m == '1') gtk_window_maximize(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
