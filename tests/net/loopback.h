/*
 * Gives network tests a local HTTP or HTTPS peer and a scratch folder. A test makes the folder
 * first, has the certificate's two PEM files written into it if it wants TLS, and then hands their
 * paths to the server. The server takes its routes, binds and starts its thread inside the
 * constructor, so its address is usable as soon as the object exists. Cleanup runs in the
 * destructors.
 */
#pragma once
// Real HTTP and HTTPS servers on 127.0.0.1 for tests, and a self-signed certificate made at
// test time.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarvenel::testing {

/// A certificate for "127.0.0.1" (subject and IP alternative name) with its key, as PEM files.
struct Certificate {
    std::filesystem::path cert;
    std::filesystem::path key;

    static Certificate make(const std::filesystem::path& folder) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x509 = X509_new();
        if (!key || !x509) throw std::runtime_error("cannot make a key");
        // The version field counts from zero, so 2 means X.509 v3, the version that allows the
        // extension added below.
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600);
        X509_set_pubkey(x509, key);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject makes the certificate self-signed. The name is copied, so the CN
        // entry must already be in it.
        X509_set_issuer_name(x509, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
        if (X509_EXTENSION* alt =
                X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
            // The certificate takes its own copy of the extension, so this one is still freed
            // here.
            X509_add_ext(x509, alt, -1);
            X509_EXTENSION_free(alt);
        }
        // The signature covers the fields set above, so signing comes after the last of them.
        X509_sign(x509, key, EVP_sha256());

        Certificate made{folder / "cert.pem", folder / "key.pem"};
        FILE* out = std::fopen(made.cert.c_str(), "w");
        PEM_write_X509(out, x509);
        std::fclose(out);
        out = std::fopen(made.key.c_str(), "w");
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(x509);
        EVP_PKEY_free(key);
        return made;
    }
};

/// A server on 127.0.0.1 with a port of the system's choosing, serving on its own thread
/// from construction to destruction.
class LoopbackServer {
public:
    using Routes = std::function<void(httplib::Server&)>;

    explicit LoopbackServer(const Routes& routes, const Certificate* tls = nullptr) {
        if (tls)
            server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
        else server_ = std::make_unique<httplib::Server>();
        scheme_ = tls ? "https" : "http";
        // Routes go in before the thread starts, so the handler tables are not changed while
        // requests read them.
        routes(*server_);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        // listen_after_bind() returns only once the server is stopped, so joining first would wait
        // forever.
        server_->stop();
        thread_.join();
    }
    // The serving thread holds `this`, so the object must stay at one address.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
};

/// A fresh, empty folder under the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp() replaces the six X characters in place, so it needs a writable string, which
        // then holds the real path.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvenel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // With an error code remove_all() reports failure without throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tarvenel::testing
