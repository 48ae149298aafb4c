#pragma once
// Ownership of libcurl handles, and the one-time global set-up of the library.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tarvenel::fs::curl {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

/// A fresh handle; the library is set up on first use. Null when libcurl cannot make one.
Easy make_easy();

/// Adds one header line to `list`; false when libcurl is out of memory.
bool append(HeaderList& list, const std::string& line);

/// The failure as libcurl words it: its detailed message when it left one, else the code's.
std::string describe(CURLcode code, const char* detail);

}  // namespace tarvenel::fs::curl
