// The "ai" channel fed arbitrary JSON through the fakes: nothing crashes, every script
// that reaches the page is UTF-8 and names a page callback, and no request leaves for
// plain http elsewhere than a local address. The URL reader's text reads back as the
// same host.
#include "ai/AIBridge.h"
#include "base/Json.h"
#include "base/Url.h"
#include "base/Utf8.h"
#include "fakes/FakeHttp.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSecretStore.h"

#include <cstdlib>

using namespace wenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = base::Url::parse(text)) {
        auto again = base::Url::parse(url->text);
        if (!again || again->host != url->host || again->text != url->text) std::abort();
    }
    auto body = base::parseJson(text);
    if (!body) return 0;

    static fakes::FakePlatform fp;
    fakes::FakeSecretStore secrets;
    fakes::FakeHttp http;
    secrets.stored.emplace(std::make_pair(std::string(ai::AIBridge::service), "openai"), "sk-fuzz");
    fp.platform.secrets = &secrets;
    fp.platform.http = &http;
    auto web = std::make_shared<fakes::FakeWebView>();
    {
        auto bridge = std::make_shared<ai::AIBridge>(fp.platform);
        bridge->setWebView(web);
        bridge->onMessage(*body);
        for (size_t i = 0; i < http.requests().size(); ++i) {
            auto url = base::Url::parse(http.requests()[i].url);
            if (!url || (url->scheme != "https" && !ai::AIBridge::isLocal(url->host))) std::abort();
            http.answer(i, {200, std::string(text.substr(0, 64)), base::HttpError{base::HttpError::Kind::Failed,
                                                                                  std::string(text.substr(0, 16))}});
        }
        fp.loop.drain();
    }
    for (const auto& s : web->scripts)
        if (!base::isUtf8(s) || s.rfind("window.__aiNative && window.__aiNative.", 0) != 0) std::abort();
    fp.loop.drain();
    fp.workspace.opened.clear();
    return 0;
}
