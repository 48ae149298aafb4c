/*
 * Creates libcurl handles after a single global set-up, grows header lists and words failures.
 */
#include "fs/curl.h"

#include <mutex>

namespace tarvenel::fs::curl {

Easy make_easy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return Easy(curl_easy_init());
}

bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    // The grown list normally keeps its old head, so reset() without release() would free the list
    // just extended. On failure above, `list` still owns the old one.
    list.release();
    list.reset(grown);
    return true;
}

std::string describe(CURLcode code, const char* detail) {
    if (detail && *detail) return detail;
    return curl_easy_strerror(code);
}

}  // namespace tarvenel::fs::curl
