/*
 * Serves page addresses from a temporary folder through the scheme handler and checks the status,
 * headers, body or error each fake task ends up with. The fixture writes the folder, builds the
 * handler on it and puts its own hooks into the page store. serve() starts a task and hands it
 * back, answered or still waiting. The hooks log each question in `asked`, and a question about a
 * missing file is either answered inside the call or kept in `pending`, so a test decides when and
 * in which order answers come. The hooks belong to the PageStore class rather than to an object,
 * so each test has to take them out again.
 */
#include "base/Files.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSchemeTask.h"
#include "pagehost/FolderSchemeHandler.h"
#include "pages/PageStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace wenmar;
using fakes::FakeSchemeTask;
using pages::PageStore;
using platform::UrlError;

namespace {

// A page folder with a sibling whose name begins with the folder's name, a file
// beside both, and a page store whose answers the test controls.
class SchemeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        put("web/index.html", "<p>folder page</p>");
        put("web/app.js", "app()");
        put("web/style.css", "p{}");
        put("web/PIC.JPG", "jpg");
        put("web/empty.txt", "");
        put("web/with space.txt", "spaced");
        put("web/sub/inner.txt", "inner");
        // A check that only compared the text of the paths would let this file through, since
        // "web-other/secret.txt" starts with "web" just as the files inside do.
        put("web-other/secret.txt", "sibling");
        put("outside.txt", "outside");
        // A root given with dot components and a trailing separator is standardized.
        handler = pagehost::FolderSchemeHandler::make(dir.path() / "web" / "." / "sub" / ".." / "");

        PageStore::TestHooks hooks;
        // An empty `downloaded`, the state each test starts in, means there is no replacement, and
        // the folder's own index.html is served.
        hooks.activePage = [this](const std::filesystem::path& root) {
            asked.push_back("active:" + root.string());
            return downloaded;
        };
        // The callback may run before this hook returns or long after it, and the handler has to
        // cope with both.
        hooks.extra = [this](const std::string& relative, PageStore::ExtraDone done) {
            asked.push_back("extra:" + relative);
            if (answerAtOnce)
                done(*answerAtOnce);
            else
                pending.push_back(std::move(done));
        };
        PageStore::setTestHooks(std::move(hooks));
    }
    // The hooks capture this fixture; left in place they would point to a destroyed object once
    // the next test runs.
    void TearDown() override { PageStore::setTestHooks({}); }

    // A failed ASSERT leaves only this helper, so SetUp carries on, but gtest then skips the test
    // body.
    void put(const std::string& relative, const std::string& text) {
        auto path = dir / relative;
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(base::atomicWrite(path, text));
    }
    // Without a url the task has none at all. The returned task may still be unanswered: when the
    // page store was asked and its callback waits in `pending`, `answers` is 0.
    std::shared_ptr<FakeSchemeTask> serve(const std::optional<std::string>& url) {
        auto task = std::make_shared<FakeSchemeTask>(url);
        handler->start(task);
        return task;
    }
    std::string rootText() const { return (dir / "web").string(); }

    // Declared before the handler, so it is destroyed after it and the folder outlives its user.
    fakes::TempDir dir;
    std::shared_ptr<pagehost::FolderSchemeHandler> handler;
    std::vector<std::string> asked;
    std::optional<base::Bytes> downloaded;
    // Two levels: outer empty keeps the callback for later, outer set with inner empty answers "no
    // such file" at once, and both set answers with those bytes at once.
    std::optional<std::optional<base::Bytes>> answerAtOnce;
    // In the order of the extra questions since the test began; clearing `asked` does not clear
    // this.
    std::vector<PageStore::ExtraDone> pending;
};

// Paths compare component by component, so a leftover "." or a trailing separator, which counts as
// an empty last component, would make the two unequal.
TEST_F(SchemeHandlerTest, RootIsStandardized) { EXPECT_EQ(handler->root(), dir / "web"); }

TEST_F(SchemeHandlerTest, StartPageAddressesAskThePageStoreFirst) {
    // No path, a bare slash, a query that itself contains "/app.js", a fragment, another host and
    // an address without a host all have to lead to the start page.
    for (const char* url : {"kivo://app", "kivo://app/", "kivo://app/index.html?v=2", "kivo://app?next=/app.js",
                            "kivo://app/#top", "kivo://other/index.html", "kivo:index.html"}) {
        SCOPED_TRACE(url);
        // The comparison below demands exactly one question, so those of the previous round must
        // go.
        asked.clear();
        auto task = serve(url);
        EXPECT_EQ(asked, std::vector<std::string>{"active:" + rootText()});
        EXPECT_EQ(task->status, 200);
        EXPECT_EQ(task->body, "<p>folder page</p>");
        EXPECT_TRUE(task->streamed);  // the folder's file is read as a stream, never mapped
        EXPECT_EQ(task->header("Content-Type"), "text/html; charset=utf-8");
    }

    downloaded = base::Bytes(std::string_view("<p>downloaded</p>"));
    auto task = serve("kivo://app/");
    EXPECT_EQ(task->body, "<p>downloaded</p>");
    EXPECT_FALSE(task->streamed);
    EXPECT_EQ(task->header("Content-Type"), "text/html; charset=utf-8");

    // Only the start file itself is ever replaced.
    asked.clear();
    // web/sub holds no index.html, so this goes on as an ordinary missing file; an "active:" entry
    // in the log would mean it was taken for the start page.
    serve("kivo://app/sub/index.html");
    EXPECT_EQ(asked, std::vector<std::string>{"extra:sub/index.html"});
}

TEST_F(SchemeHandlerTest, ServesFilesWhateverTheHostWithExactlyThreeHeaders) {
    struct Case { const char* url; const char* body; const char* type; };
    // %2F counts as a separator, doubled slashes as one, and dot components, plain or encoded, are
    // resolved as long as the result stays inside the folder.
    const Case cases[] = {
        {"kivo://app/app.js", "app()", "text/javascript; charset=utf-8"},
        {"kivo://elsewhere/app.js", "app()", "text/javascript; charset=utf-8"},
        {"kivo://app/style.css", "p{}", "text/css; charset=utf-8"},
        {"kivo://app/PIC.JPG", "jpg", "image/jpeg"},
        {"kivo://app/sub/inner.txt?x=1#y", "inner", "text/plain; charset=utf-8"},
        {"kivo://app/sub%2Finner.txt", "inner", "text/plain; charset=utf-8"},
        {"kivo://app/sub/../app.js", "app()", "text/javascript; charset=utf-8"},
        {"kivo://app/sub/%2e%2e/app.js", "app()", "text/javascript; charset=utf-8"},
        {"kivo://app//sub//inner.txt", "inner", "text/plain; charset=utf-8"},
        {"kivo://app/with%20space.txt", "spaced", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto task = serve(c.url);
        ASSERT_EQ(task->answers, 1);
        EXPECT_FALSE(task->error);
        EXPECT_EQ(task->status, 200);
        EXPECT_EQ(task->body, c.body);
        using Headers = std::vector<std::pair<std::string, std::string>>;
        // Compares the order and number of the headers too, so an added header fails here. For
        // "app()" the length is 5.
        EXPECT_EQ(task->headers, (Headers{{"Content-Type", c.type},
                                          {"Content-Length", std::to_string(std::string(c.body).size())},
                                          {"Cache-Control", "no-cache"}}));
    }
    EXPECT_TRUE(asked.empty());
}

TEST_F(SchemeHandlerTest, EmptyFileIsAnsweredWithLengthZero) {
    auto task = serve("kivo://app/empty.txt");
    EXPECT_EQ(task->status, 200);
    EXPECT_EQ(task->header("Content-Length"), "0");
    EXPECT_EQ(task->body, "");
}

// The types WebKit insists on: a style sheet, a module, wasm, SVG and media are
// refused or not played as "application/octet-stream".
TEST_F(SchemeHandlerTest, MimeTable) {
    struct Case { const char* ext; const char* type; };
    // Extensions come without their dot and in either case; one that is unknown or empty falls
    // back to "application/octet-stream".
    const Case cases[] = {
        {"html", "text/html; charset=utf-8"}, {"HTML", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"}, {"png", "image/png"}, {"webp", "image/webp"}, {"jpg", "image/jpeg"},
        {"JPG", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"txt", "text/plain; charset=utf-8"},
        {"css", "text/css; charset=utf-8"}, {"CSS", "text/css; charset=utf-8"}, {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"}, {"gif", "image/gif"}, {"ico", "image/x-icon"}, {"bmp", "image/bmp"},
        {"avif", "image/avif"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
        {"otf", "font/otf"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"aac", "audio/aac"},
        {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"opus", "audio/ogg"}, {"wav", "audio/wav"},
        {"flac", "audio/flac"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"},
        {"mov", "video/quicktime"}, {"xml", "application/xml"}, {"csv", "text/csv; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"}, {"map", "application/json"}, {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"}, {"bin", "application/octet-stream"}, {"", "application/octet-stream"},
        {"vrm", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(pagehost::FolderSchemeHandler::mime(c.ext), c.type) << c.ext;
}

// A 10-byte file asked for in ranges, as media elements do.
TEST_F(SchemeHandlerTest, RangeRequestsGetTheirBytesWith206) {
    put("web/clip.webm", "0123456789");
    struct Case { const char* range; int status; const char* body; const char* contentRange; };
    // Both ends are inclusive: 2-4 is three bytes. An end past the file is cut to the last byte,
    // 9. A suffix counts from the end, so -3 starts at 10 - 3 = 7, and -30 covers the whole file
    // yet still gets 206. A start at 10, or a suffix of no bytes, leaves nothing to send and gets
    // 416.
    const Case cases[] = {
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-99", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        {"BYTES=9-9", 206, "9", "bytes 9-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        // Not understood: the whole file, as without the header.
        {"bytes=4-2", 200, "0123456789", nullptr},
        {"bytes=0-1,4-5", 200, "0123456789", nullptr},
        {"items=0-1", 200, "0123456789", nullptr},
        {"bytes=x-1", 200, "0123456789", nullptr},
        {"bytes=99999999999999999999-", 200, "0123456789", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto task = std::make_shared<FakeSchemeTask>("kivo://app/clip.webm");
        // The header must be there before the handler starts the task, which is why serve() is not
        // used.
        task->requestHeaders["Range"] = c.range;
        handler->start(task);
        ASSERT_EQ(task->answers, 1);
        EXPECT_FALSE(task->error);
        EXPECT_EQ(task->status, c.status);
        EXPECT_EQ(task->body, c.body);
        // The length is that of the part sent, 3 for 2-4, and not of the file; a 416 has length 0.
        EXPECT_EQ(task->header("Content-Length"), std::to_string(std::string(c.body).size()));
        EXPECT_EQ(task->header("Content-Type"), "video/webm");
        EXPECT_EQ(task->header("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange)
                                                                : std::nullopt);
    }
}

TEST_F(SchemeHandlerTest, PathsLeavingTheFolderDoNotExist) {
    // Escapes have to be decoded before the check, or "%2e%2e" and "..%2F" would pass as plain
    // names. In "sub/../.." the first step back only undoes "sub" and the second leaves the
    // folder. A decoded NUL would end the name early for C file calls and turn "app.js%00.txt"
    // into the existing app.js.
    for (const char* url : {"kivo://app/../outside.txt", "kivo://app/%2e%2e/outside.txt",
                            "kivo://app/sub/%2E%2E/%2e%2e/outside.txt", "kivo://app/..%2Foutside.txt",
                            "kivo://app/%2F..%2F..%2Foutside.txt", "kivo://app/../web-other/secret.txt",
                            "kivo://app/%2e%2e/web-other/secret.txt", "kivo://app/..", "kivo://app/app.js%00.txt"}) {
        SCOPED_TRACE(url);
        auto task = serve(url);
        EXPECT_EQ(task->answers, 1);
        EXPECT_EQ(task->error, UrlError::FileDoesNotExist);
    }
    EXPECT_TRUE(asked.empty()) << "the page store is never asked for a path outside the folder";
}

TEST_F(SchemeHandlerTest, MissingFilesAndFoldersGoToThePageStoreAsRequested) {
    auto folder = serve("kivo://app/sub");
    auto folderSlash = serve("kivo://app/sub/");
    auto model = serve("kivo://app/models/../models/her.json");
    auto missing = serve("kivo://app/none.png");
    // The store gets the path as it was written: the trailing slash and the "models/.." detour are
    // kept.
    EXPECT_EQ(asked, (std::vector<std::string>{"extra:sub", "extra:sub/", "extra:models/../models/her.json",
                                               "extra:none.png"}));
    EXPECT_EQ(folder->answers + folderSlash->answers + model->answers + missing->answers, 0);

    // Answered out of order, to show that each callback reaches its own task. The type comes from
    // the requested name, her.json.
    pending[2](base::Bytes(std::string_view("{}")));
    EXPECT_EQ(model->body, "{}");
    EXPECT_EQ(model->header("Content-Type"), "application/json");
    pending[3](std::nullopt);
    EXPECT_EQ(missing->error, UrlError::FileDoesNotExist);
    pending[0](std::nullopt);
    pending[1](base::Bytes(std::string_view("x")));
    EXPECT_EQ(folder->error, UrlError::FileDoesNotExist);
    EXPECT_EQ(folderSlash->status, 200);
    EXPECT_TRUE(handler->tasks().empty());

    // A second answer for the same task is dropped.
    pending[2](base::Bytes(std::string_view("again")));
    EXPECT_EQ(model->answers, 1);
}

// Here the callback runs while start() is still under way, and the task must not stay behind in
// tasks() afterwards.
TEST_F(SchemeHandlerTest, PageStoreAnsweringInsideTheCall) {
    answerAtOnce = std::optional<base::Bytes>(base::Bytes(std::string_view("late")));
    auto found = serve("kivo://app/extra.txt");
    EXPECT_EQ(found->body, "late");
    // Sets the outer optional and leaves the inner one empty, so the hook answers "nothing"
    // instead of putting the callback aside.
    answerAtOnce = std::optional<base::Bytes>();
    auto gone = serve("kivo://app/extra.txt");
    EXPECT_EQ(gone->error, UrlError::FileDoesNotExist);
    EXPECT_TRUE(handler->tasks().empty());

    // Without a page store hook the stub answers nothing at once.
    PageStore::setTestHooks({});
    EXPECT_EQ(serve("kivo://app/extra.txt")->error, UrlError::FileDoesNotExist);
}

TEST_F(SchemeHandlerTest, StoppedTaskGetsNoAnswerWhenBytesComeLater) {
    auto stopped = serve("kivo://app/a.png");
    auto kept = serve("kivo://app/b.png");
    ASSERT_TRUE(handler->tasks().contains(stopped->identity()));
    handler->stop(*stopped);
    EXPECT_FALSE(handler->tasks().contains(stopped->identity()));
    EXPECT_TRUE(handler->tasks().contains(kept->identity()));

    // The store knows nothing of the stop and still calls back; the handler has to drop these
    // bytes without disturbing the other task.
    pending[0](base::Bytes(std::string_view("png")));
    pending[1](base::Bytes(std::string_view("png")));
    EXPECT_EQ(stopped->answers, 0);
    EXPECT_EQ(kept->body, "png");
    EXPECT_EQ(kept->header("Content-Type"), "image/png");

    // Stopping a task that was answered directly, or twice, changes nothing.
    auto direct = serve("kivo://app/app.js");
    handler->stop(*direct);
    handler->stop(*stopped);
    EXPECT_TRUE(handler->tasks().empty());
}

TEST_F(SchemeHandlerTest, HandlerGoneBeforeThePageStoreAnswers) {
    auto task = serve("kivo://app/a.png");
    // Releases the fixture's reference while the callback is still waiting. A callback that kept
    // the handler alive could still answer the task; `answers` staying 0 rules that out.
    handler.reset();
    pending[0](base::Bytes(std::string_view("png")));
    EXPECT_EQ(task->answers, 0);
}

TEST_F(SchemeHandlerTest, TaskWithoutUrlIsABadUrl) {
    auto task = serve(std::nullopt);
    EXPECT_EQ(task->answers, 1);
    EXPECT_EQ(task->error, UrlError::BadURL);
    EXPECT_TRUE(asked.empty());
}

TEST_F(SchemeHandlerTest, RefusedResponseFailsAsBadServerResponse) {
    // The first is answered from the folder inside start(), the second only when the page store
    // calls back, so both ways of answering meet the refusal.
    for (const char* url : {"kivo://app/app.js", "kivo://app/late.txt"}) {
        SCOPED_TRACE(url);
        auto task = std::make_shared<FakeSchemeTask>(url);
        task->refuseResponse = true;
        handler->start(task);
        // Nothing is pending in the first round, because app.js exists and the store is not asked.
        if (!pending.empty()) pending.back()(base::Bytes(std::string_view("late")));
        // The refusal ends the task with one error, and no second answer follows it.
        EXPECT_EQ(task->answers, 1);
        EXPECT_EQ(task->error, UrlError::BadServerResponse);
    }
}

}  // namespace
