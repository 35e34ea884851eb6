/*
 * Answers a failed TLS load by checking the certificate again, this time against the CA file named
 * in the environment. When that check finds no error, the host gets an exception in the view's web
 * context and the same URI is loaded anew. Every other outcome returns FALSE, which leaves the
 * failure to WebKit.
 */
#include "platform/web/linux/CaBundleTrust.h"

#include <cstdlib>
#include <string>

namespace wenmar::platform::linux_ {

gboolean trustFromCaBundle(WebKitWebView* view, const char* failingUri, GTlsCertificate* certificate,
                           GTlsCertificateFlags, gpointer) {
    const char* ca = std::getenv("WENMAR_CA_BUNDLE");
    if (!ca || !*ca || !failingUri || !certificate) return FALSE;
    GUri* uri = g_uri_parse(failingUri, G_URI_FLAGS_NONE, nullptr);
    if (!uri) return FALSE;
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (host.empty()) return FALSE;

    // Once per host and view: a second failure is the page's own.
    std::string mark = "wenmar-ca-tried:" + host;
    if (g_object_get_data(G_OBJECT(view), mark.c_str())) return FALSE;

    GTlsDatabase* db = g_tls_file_database_new(ca, nullptr);
    if (!db) return FALSE;
    GSocketConnectable* identity = g_network_address_new(host.c_str(), port > 0 ? guint16(port) : 443);
    GError* error = nullptr;
    GTlsCertificateFlags flags = g_tls_database_verify_chain(db, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                                             identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr,
                                                             &error);
    bool trusted = !error && flags == 0;
    if (error) g_error_free(error);
    g_object_unref(identity);
    g_object_unref(db);
    if (!trusted) return FALSE;

    // Set before the reload, so that another TLS failure for this host finds the mark and the view
    // does not reload in a loop.
    g_object_set_data(G_OBJECT(view), mark.c_str(), GINT_TO_POINTER(1));
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host.c_str());
    webkit_web_view_load_uri(view, failingUri);
    return TRUE;
}

}  // namespace wenmar::platform::linux_
