#pragma once
#include <webkit2/webkit2.h>

namespace wenmar::platform::linux_ {

// The tests' certificate authority for web views: where the setting WENMAR_CA_BUNDLE
// names a CA file (as it does for the HTTP client), a page whose certificate failed
// only because the system does not know its issuer is trusted for its host when that
// file's CA vouches for it, and the page is loaded again. A user's run never sets it,
// and without it nothing here trusts anything. Connect to "load-failed-with-tls-errors".
gboolean trustFromCaBundle(WebKitWebView* view, const char* failingUri, GTlsCertificate* certificate,
                           GTlsCertificateFlags errors, gpointer);

}  // namespace wenmar::platform::linux_
