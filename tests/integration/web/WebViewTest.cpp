// The page host on the real WebKitGTK web view under the test session's X server:
// files served over a custom scheme to a real page, the start page's time-out, and
// what WebKit's JSON of a page message turns into.
#include "fakes/FakePlatform.h"
#include "pagehost/FolderSchemeHandler.h"
#include "platform/web/linux/WebKitView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace wenmar {
namespace {

namespace fs = std::filesystem;
using base::Json;
using platform::linux_::WebKitView;

class WebViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void TearDown() override {
        view.reset();
        if (window) gtk_widget_destroy(window);
    }

    // A shown window holding a web view with the scheme and a channel "t" whose
    // messages are gathered in `messages`. Each test names its own scheme: a scheme
    // is registered once per web context.
    void open(const std::string& scheme, std::shared_ptr<platform::SchemeHandler> handler) {
        platform::WebViewConfiguration config;
        config.schemes.emplace_back(scheme, std::move(handler));
        config.pageOrigin = scheme + "://app";
        config.channels.emplace_back("t", [this](const Json& body) {
            messages.push_back(body);
            if (onMessage) onMessage(body);
        });
        view = WebKitView::make(platform::Rect{}, std::move(config));
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
        gtk_container_add(GTK_CONTAINER(window), view->widget());
        gtk_widget_show_all(window);
    }

    // Runs the main loop until the predicate holds or the time is up.
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            g_main_context_iteration(nullptr, FALSE);
            if (!g_main_context_pending(nullptr)) g_usleep(2000);
        }
        return true;
    }
    // The first message whose "what" is the given text, waiting for it.
    std::optional<Json> waitFor(const std::string& what, double seconds = 60) {
        std::optional<Json> found;
        pumpUntil(
            [&] {
                for (const auto& m : messages)
                    if (m.is_object() && m.value("what", "") == what) found = m;
                return found.has_value();
            },
            seconds);
        return found;
    }

    static std::string page(const std::string& script) {
        return "<!doctype html><html><head><meta charset='utf-8'></head><body><script>"
               "const post = (o) => window.webkit.messageHandlers.t.postMessage(o);" +
               script + "</script></body></html>";
    }

    fakes::TempDir dir;
    std::shared_ptr<WebKitView> view;
    GtkWidget* window = nullptr;
    std::vector<Json> messages;
    std::function<void(const Json&)> onMessage;
};

// A scheme handler of the test: answers each path with the given bytes, after the
// given delay (on the main loop).
class TimedHandler final : public platform::SchemeHandler {
public:
    struct Answer {
        std::string bytes;
        std::string type;
        double delay = 0;
    };
    std::map<std::string, Answer> answers;
    int stopped = 0;

    void start(std::shared_ptr<platform::SchemeTask> task) override {
        auto url = task->url().value_or("");
        auto path = pagehost::FolderSchemeHandler::urlPath(url);
        auto it = answers.find(path);
        if (it == answers.end()) {
            task->fail(platform::UrlError::FileDoesNotExist);
            return;
        }
        auto reply = [task, a = it->second] {
            task->respond(200, {{"Content-Type", a.type}, {"Content-Length", std::to_string(a.bytes.size())}},
                          base::Bytes(a.bytes));
        };
        if (it->second.delay <= 0) return reply();
        auto* box = new std::function<void()>(reply);
        g_timeout_add(
            static_cast<guint>(it->second.delay * 1000),
            [](gpointer data) -> gboolean {
                auto* f = static_cast<std::function<void()>*>(data);
                (*f)();
                delete f;
                return G_SOURCE_REMOVE;
            },
            box);
    }
    void stop(const platform::SchemeTask&) override { ++stopped; }
};

// Bytes 0..250 over and over: a piece lost, doubled or out of order shows.
void writePattern(const fs::path& file, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    std::ofstream(file, std::ios::binary) << bytes;
}

// Right after the folder's handler has answered for a file, while WebKit reads its
// body: cuts one file short (a model replaced with cp under the running page) and
// makes another longer.
class CuttingHandler final : public platform::SchemeHandler {
public:
    CuttingHandler(const fs::path& root, fs::path victim, fs::path grower)
        : inner_(pagehost::FolderSchemeHandler::make(root)), victim_(std::move(victim)), grower_(std::move(grower)) {}
    void start(std::shared_ptr<platform::SchemeTask> task) override {
        auto url = task->url().value_or("");
        inner_->start(std::move(task));
        if (url.find(victim_.filename().string()) != std::string::npos) fs::resize_file(victim_, 4096);
        if (url.find(grower_.filename().string()) != std::string::npos)
            fs::resize_file(grower_, fs::file_size(grower_) * 2);
    }
    void stop(const platform::SchemeTask& task) override { inner_->stop(task); }

private:
    std::shared_ptr<pagehost::FolderSchemeHandler> inner_;
    fs::path victim_, grower_;
};

// A file cut short while WebKit reads it (a model replaced with cp under the running
// page) fails the page's read instead of passing a short body off as the whole; a
// file that grows meanwhile gives exactly the length it was served with. The app
// lives on and serves the next request.
TEST_F(WebViewTest, AFileThatChangesWhileServedGivesItsDeclaredLengthOrAnError) {
    const uint64_t size = 64ull << 20;
    std::ofstream(dir / "index.html") << page(R"(
        const read = (name) => fetch('ktrunc://app/' + name).then((r) => {
          const length = r.headers.get('Content-Length');
          return r.arrayBuffer().then((b) => post({what: name, length: length, n: b.byteLength}),
                                      (e) => post({what: name, length: length, error: String(e)}));
        }, (e) => post({what: name, error: String(e)}));
        read('model.bin');
        window.grow = () => read('grows.bin');
        window.after = () => fetch('ktrunc://app/small.txt').then((r) => r.text())
          .then((t) => post({what: 'after', text: t}));
    )");
    std::ofstream(dir / "small.txt") << "still here";
    std::ofstream(dir / "model.bin").close();
    fs::resize_file(dir / "model.bin", size);  // sparse: 64 MB of zeros on no disk
    writePattern(dir / "grows.bin", 1u << 20);
    open("ktrunc", std::make_shared<CuttingHandler>(dir.path(), dir / "model.bin", dir / "grows.bin"));
    ASSERT_TRUE(view->load("ktrunc://app/index.html", 60));
    auto body = waitFor("model.bin");
    ASSERT_TRUE(body) << "the page's read never ended";
    EXPECT_FALSE(body->contains("n")) << "a short body passed as whole: " << body->dump();
    EXPECT_TRUE(body->contains("error"));

    view->evaluate("grow()", nullptr);
    auto grown = waitFor("grows.bin");
    ASSERT_TRUE(grown);
    EXPECT_EQ((*grown)["length"], std::to_string(1u << 20));
    EXPECT_EQ((*grown)["n"], 1u << 20) << grown->dump();

    view->evaluate("after()", nullptr);
    auto after = waitFor("after");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["text"], "still here");
}

// Reads wait while too much is on its way to the page; the page still gets every
// byte, in order, asynchronously and with a synchronous request, whose process
// takes nothing until the whole body is in.
TEST_F(WebViewTest, ALargeFileArrivesWholeWhileItsReadsWaitForThePage) {
    const size_t size = 24u << 20;
    writePattern(dir / "big.bin", size);
    std::ofstream(dir / "index.html") << page(R"(
        const check = (b) => { for (let i = 0; i < b.length; i++) if (b[i] !== i % 251) return i; return -1; };
        fetch('kwhole://app/big.bin').then(async (r) => {
          const b = new Uint8Array(await r.arrayBuffer());
          post({what: 'async', n: b.length, bad: check(b), length: r.headers.get('Content-Length'),
                type: r.headers.get('Content-Type')});
          const x = new XMLHttpRequest();
          x.open('GET', 'kwhole://app/big.bin', false);
          x.overrideMimeType('text/plain; charset=x-user-defined');
          x.send();
          const t = x.responseText, s = new Uint8Array(t.length);
          for (let i = 0; i < t.length; i++) s[i] = t.charCodeAt(i) & 0xff;
          post({what: 'sync', n: s.length, bad: check(s)});
        }, (e) => post({what: 'async', error: String(e)}));
    )");
    open("kwhole", pagehost::FolderSchemeHandler::make(dir.path()));
    ASSERT_TRUE(view->load("kwhole://app/index.html", 60));
    auto got = waitFor("async");
    ASSERT_TRUE(got) << "the body never ended";
    EXPECT_EQ((*got)["n"], size);
    EXPECT_EQ((*got)["bad"], -1);
    EXPECT_EQ((*got)["length"], std::to_string(size));
    EXPECT_EQ((*got)["type"], "application/octet-stream");  // "bin"
    auto sync = waitFor("sync");
    ASSERT_TRUE(sync) << "the synchronous request never ended";
    EXPECT_EQ((*sync)["n"], size);
    EXPECT_EQ((*sync)["bad"], -1);
}

// A page that takes nothing for a while (less than the half second after which
// reads go on unanswered) leaves reads waiting; its abort ends the waiting read, and
// the view serves on.
TEST_F(WebViewTest, AWaitingReadEndsWhenThePageAbortsIt) {
    writePattern(dir / "big.bin", 16u << 20);
    std::ofstream(dir / "small.txt") << "still here";
    std::ofstream(dir / "index.html") << page(R"(
        const ctl = new AbortController();
        fetch('kabort://app/big.bin', {signal: ctl.signal}).then((r) => {
          const reader = r.body.getReader();
          reader.read().then(() => {
            const end = performance.now() + 300;
            while (performance.now() < end) {}
            ctl.abort();
            reader.read().then(() => post({what: 'aborted', ok: false}), () => post({what: 'aborted', ok: true}));
            fetch('kabort://app/small.txt').then((r) => r.text()).then((t) => post({what: 'after', text: t}));
          });
        });
    )");
    open("kabort", pagehost::FolderSchemeHandler::make(dir.path()));
    ASSERT_TRUE(view->load("kabort://app/index.html", 60));
    auto aborted = waitFor("aborted");
    ASSERT_TRUE(aborted);
    EXPECT_EQ((*aborted)["ok"], true);
    auto after = waitFor("after");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["text"], "still here");
}

// The load time-out covers the start page's own request: a slow image does not stop
// the page, which still gets its load event.
TEST_F(WebViewTest, ASlowSubResourceOutlivesTheLoadTimeOut) {
    auto handler = std::make_shared<TimedHandler>();
    handler->answers["/index.html"] = {page(R"(
        const img = new Image();
        img.onload = () => post({what: 'image'});
        img.onerror = () => post({what: 'image-failed'});
        img.src = 'kslow://app/slow.png';
        document.body.appendChild(img);
        addEventListener('load', () => post({what: 'load'}));
    )"), "text/html"};
    // A 1x1 PNG, answered well after the time-out.
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0xe9, 0xfa, 0xdc, 0xd8,
                                 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    handler->answers["/slow.png"] = {std::string(reinterpret_cast<const char*>(png), sizeof png), "image/png", 3.0};
    open("kslow", handler);
    ASSERT_TRUE(view->load("kslow://app/index.html", 1.0));
    EXPECT_TRUE(waitFor("image"));
    EXPECT_TRUE(waitFor("load"));
    EXPECT_EQ(handler->stopped, 0);
    EXPECT_FALSE(waitFor("image-failed", 0));
}

// What pages are made of, served from the folder: a linked style sheet applies, a
// module and what it imports run, wasm compiles from its stream, an SVG image shows,
// and a range of a media file comes as 206 with its Content-Range.
TEST_F(WebViewTest, ThePageFolderServesWhatWebKitNeedsToUseIt) {
    std::ofstream(dir / "style.css") << "body { margin-left: 7px; }";
    std::ofstream(dir / "lib.mjs") << "export const x = 42;";
    std::ofstream(dir / "main.mjs") << "import {x} from './lib.mjs'; window.post({what: 'module', x: x});";
    std::ofstream(dir / "empty.wasm", std::ios::binary) << std::string("\0asm\1\0\0\0", 8);
    std::ofstream(dir / "dot.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='3'>"
                                      "<rect width='4' height='3'/></svg>";
    writePattern(dir / "clip.webm", 40000);
    std::ofstream(dir / "index.html")
        << "<!doctype html><html><head><meta charset='utf-8'><link rel='stylesheet' href='style.css'>"
           "<script>window.post = (o) => window.webkit.messageHandlers.t.postMessage(o);</script>"
           "<script type='module' src='main.mjs'></script></head><body><script>" R"(
        addEventListener('load', () => post({what: 'style', margin: getComputedStyle(document.body).marginLeft}));
        WebAssembly.compileStreaming(fetch('empty.wasm')).then(() => post({what: 'wasm', ok: true}),
                                                            (e) => post({what: 'wasm', error: String(e)}));
        const img = new Image();
        img.onload = () => post({what: 'svg', w: img.naturalWidth});
        img.onerror = () => post({what: 'svg', error: true});
        img.src = 'dot.svg';
        fetch('clip.webm', {headers: {Range: 'bytes=1000-1009'}}).then((r) => r.arrayBuffer().then((b) =>
          post({what: 'range', status: r.status, range: r.headers.get('Content-Range'),
                type: r.headers.get('Content-Type'), bytes: Array.from(new Uint8Array(b))})));
    )" "</script></body></html>";
    open("ktypes", pagehost::FolderSchemeHandler::make(dir.path()));
    ASSERT_TRUE(view->load("ktypes://app/index.html", 60));

    auto style = waitFor("style");
    ASSERT_TRUE(style);
    EXPECT_EQ((*style)["margin"], "7px");
    auto module = waitFor("module", 20);
    ASSERT_TRUE(module) << "the module never ran";
    EXPECT_EQ((*module)["x"], 42);
    auto wasm = waitFor("wasm");
    ASSERT_TRUE(wasm);
    EXPECT_EQ((*wasm)["ok"], true) << wasm->dump();
    auto svg = waitFor("svg");
    ASSERT_TRUE(svg);
    EXPECT_EQ((*svg)["w"], 4) << svg->dump();
    auto range = waitFor("range");
    ASSERT_TRUE(range);
    EXPECT_EQ((*range)["status"], 206);
    EXPECT_EQ((*range)["range"], "bytes 1000-1009/40000");
    EXPECT_EQ((*range)["type"], "video/webm");
    Json expected = Json::array();
    for (int i = 1000; i < 1010; ++i) expected.push_back(i % 251);
    EXPECT_EQ((*range)["bytes"], expected);
}

// A string cut in the middle of a surrogate pair comes out of WebKit's JSON as an
// escaped lone surrogate; the message still arrives, with U+FFFD in its place.
TEST_F(WebViewTest, AMessageWithALoneSurrogateArrives) {
    auto handler = std::make_shared<TimedHandler>();
    handler->answers["/index.html"] = {page(R"(
        const cut = '\u4f60\ud83d\ude00'.slice(0, 2);
        post({what: 'speak', text: 'hi ' + cut, low: '\ude00', id: '7'});
    )"), "text/html"};
    open("ksurrogate", handler);
    ASSERT_TRUE(view->load("ksurrogate://app/index.html", 60));
    auto m = waitFor("speak");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["text"], "hi \xE4\xBD\xA0\xEF\xBF\xBD");
    EXPECT_EQ((*m)["low"], "\xEF\xBF\xBD");
    EXPECT_EQ((*m)["id"], "7");
}

}  // namespace
}  // namespace wenmar
