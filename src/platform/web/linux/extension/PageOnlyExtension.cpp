// The web process side of the channels: only the top document of the page's own
// origin keeps `window.webkit`. WebKit tells the UI process nothing about which frame
// posted a script message, so the line is drawn here, before any script of a frame runs.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>& pageOrigins() {
    static std::vector<std::string> origins;
    return origins;
}

// "kivo://app", "kivo://app/" and anything below it; not "kivo://apple" or "kivo://app@x".
bool isPage(const char* uri) {
    if (!uri) return false;
    std::string u = uri;
    for (const auto& origin : pageOrigins()) {
        if (u.size() < origin.size() || g_ascii_strncasecmp(u.c_str(), origin.c_str(), origin.size()) != 0) continue;
        if (u.size() == origin.size()) return true;
        char next = u[origin.size()];
        if (next == '/' || next == '?' || next == '#') return true;
    }
    return false;
}

// Runs before the frame's own scripts, so the built-ins it uses are still the
// engine's. `window.webkit` itself cannot be taken away (WebKit makes it permanent),
// so what it leads to is: the accessors go from its prototype, which the frame's realm
// holds alone, and the object is frozen with `messageHandlers` undefined.
constexpr const char* kStrip = R"((function () {
  var w = globalThis.webkit;
  if (w === undefined || w === null) return;
  for (var o = Object.getPrototypeOf(w); o && o !== Object.prototype; o = Object.getPrototypeOf(o)) {
    Object.getOwnPropertyNames(o).forEach(function (n) { if (n !== 'constructor') delete o[n]; });
  }
  Object.getOwnPropertyNames(w).forEach(function (n) { delete w[n]; });
  Object.defineProperty(w, 'messageHandlers', {value: undefined, writable: false, enumerable: false, configurable: false});
  Object.freeze(w);
})())";

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame) && isPage(webkit_frame_get_uri(frame))) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* result = jsc_context_evaluate(context, kStrip, -1);
    if (result) g_object_unref(result);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
    // The page's origins, as the UI process gave them ("as"); none leaves every frame without channels.
    auto* v = const_cast<GVariant*>(data);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** items = g_variant_get_strv(v, &n);
        for (gsize i = 0; i < n; ++i) pageOrigins().emplace_back(items[i]);
        g_free(items);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
}
