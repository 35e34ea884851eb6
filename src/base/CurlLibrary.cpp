/*
 * Loads libcurl at run time and fills one table with its functions, looked up by name. The first
 * call does the opening, the binding and libcurl's own set-up; later calls return the same table,
 * or the same null after a failure. Callers must test for null before using an entry.
 */
#include "base/CurlLibrary.h"

#include "base/SharedLibrary.h"

#include <cstdio>
#include <string>

namespace wenmar::base {

const CurlLibrary* curlLibrary() {
    // A function-local static is initialised once even when several threads arrive together: the
    // others wait, so none sees a half-filled table. A failure is kept too, so the opening is not
    // tried again in this run.
    static const CurlLibrary* const library = []() -> const CurlLibrary* {
        static CurlLibrary f;
        std::string error;
        static auto lib = SharedLibrary::open("libcurl.so.4", error);
        // The chain stops at the first name that fails and leaves the later entries null, so a
        // partly filled table is not handed out.
        const bool ok = lib && lib->bind(f.global_init, "curl_global_init", error) &&
                        lib->bind(f.easy_init, "curl_easy_init", error) &&
                        lib->bind(f.easy_cleanup, "curl_easy_cleanup", error) &&
                        lib->bind(f.easy_setopt, "curl_easy_setopt", error) &&
                        lib->bind(f.easy_getinfo, "curl_easy_getinfo", error) &&
                        lib->bind(f.easy_reset, "curl_easy_reset", error) &&
                        lib->bind(f.easy_strerror, "curl_easy_strerror", error) &&
                        lib->bind(f.slist_append, "curl_slist_append", error) &&
                        lib->bind(f.slist_free_all, "curl_slist_free_all", error) &&
                        lib->bind(f.multi_init, "curl_multi_init", error) &&
                        lib->bind(f.multi_cleanup, "curl_multi_cleanup", error) &&
                        lib->bind(f.multi_add_handle, "curl_multi_add_handle", error) &&
                        lib->bind(f.multi_remove_handle, "curl_multi_remove_handle", error) &&
                        lib->bind(f.multi_perform, "curl_multi_perform", error) &&
                        lib->bind(f.multi_poll, "curl_multi_poll", error) &&
                        lib->bind(f.multi_wakeup, "curl_multi_wakeup", error) &&
                        lib->bind(f.multi_info_read, "curl_multi_info_read", error) &&
                        lib->bind(f.share_init, "curl_share_init", error) &&
                        lib->bind(f.share_setopt, "curl_share_setopt", error) &&
                        lib->bind(f.share_cleanup, "curl_share_cleanup", error) &&
                        lib->bind(f.url, "curl_url", error) && lib->bind(f.url_cleanup, "curl_url_cleanup", error) &&
                        lib->bind(f.url_get, "curl_url_get", error) && lib->bind(f.url_set, "curl_url_set", error) &&
                        lib->bind(f.free, "curl_free", error);
        if (!ok) {
            std::fprintf(stderr, "wenmar: libcurl cannot be loaded (%s): no network requests\n", error.c_str());
            return nullptr;
        }
        // Has to run before other libcurl calls; here it is done before any caller holds the
        // table.
        f.global_init(CURL_GLOBAL_DEFAULT);
        return &f;
    }();
    return library;
}

}  // namespace wenmar::base
