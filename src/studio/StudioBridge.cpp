#include "studio/StudioBridge.h"

#include "base/Loop.h"
#include "base/ScriptJson.h"
#include "platform/web/WebView.h"
#include "studio/StudioRecorder.h"
#include "voice/VoiceBridge.h"

namespace wenmar::studio {

StudioBridge::StudioBridge(const platform::Platform& platform) : platform_(platform) {
    recorder_ = std::make_shared<StudioRecorder>(
        platform, [this](const base::Json& m) { send(m); },
        [this](voice::CaptureSink sink) {
            auto voice = voice_.lock();
            if (!voice) return false;
            voice->setCapture(std::move(sink));
            return true;
        });
}

StudioBridge::~StudioBridge() = default;

void StudioBridge::send(const base::Json& message) {
    auto json = base::scriptJson(message, false);
    if (!json) return;
    std::weak_ptr<int> alive = alive_;
    platform_.loop->post([this, alive, text = std::move(*json)] {
        if (!alive.lock()) return;
        if (auto web = webView_.lock()) web->evaluate("window.__studio && window.__studio.on(" + text + ")");
    });
}

void StudioBridge::onMessage(const base::Json& body) {
    auto cmd = base::command(body);
    if (!cmd) return;
    if (*cmd == "rec_start") {
        long long id = 0;
        if (auto f = body.find("id"); f != body.end() && f->is_number_integer()) id = f->get<long long>();
        recorder_->recordStart(id, base::text(body, "mode").value_or("mirror"));
    } else if (*cmd == "rec_began") {
        recorder_->recordBegan();
    } else if (*cmd == "rec_chunk") {
        if (auto data = base::text(body, "data")) recorder_->recordChunk(*data);
    } else if (*cmd == "rec_stop") {
        recorder_->recordStop();
    } else if (*cmd == "rec_cancel") {
        recorder_->recordCancel();
    }
}

}  // namespace wenmar::studio
