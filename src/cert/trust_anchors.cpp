#include "cert/trust_anchors.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <iterator>
#include <vector>

#include "cert/openssl_ptr.h"
#include "cert/tls_config.h"

namespace nimbrel::cert {

namespace {

// The public roots, generated at build time from the Mozilla list (see cmake/cert.cmake).
constexpr const char* builtin_root_pems[] = {
#include "cert/builtin_roots.inc"
};

constexpr std::string_view failed_to_create_trust_store = "failed to create trust store: ";

using Certificates = std::vector<X509Ptr>;

/// Every certificate of `pem`; at least one. The error has no prefix.
Result<Certificates> read_certificates(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return make_error(take_openssl_error("out of memory"));
    Certificates certificates;
    for (;;) {
        ERR_clear_error();
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return make_error(take_openssl_error("malformed PEM"));
        }
        certificates.push_back(std::move(certificate));
    }
    if (certificates.empty()) return make_error("no certificate found");
    return certificates;
}

/// The built-in roots, parsed once; a root that fails to parse is a build fault.
const Certificates& builtin_certificates() {
    static const Certificates* parsed = [] {
        auto* list = new Certificates;
        for (const char* pem : builtin_root_pems) {
            auto one = read_certificates(pem);
            if (one) {
                for (auto& certificate : *one) list->push_back(std::move(certificate));
            }
        }
        return list;
    }();
    return *parsed;
}

Result<std::shared_ptr<const TrustAnchors>> make_anchors(const Certificates& first,
                                                         const Certificates* second) {
    X509StorePtr store(X509_STORE_new());
    if (!store)
        return make_error(std::string(failed_to_create_trust_store) + take_openssl_error("out of memory"));
    std::size_t count = 0;
    for (const Certificates* list : {&first, second}) {
        if (list == nullptr) continue;
        for (const auto& certificate : *list) {
            // Adding a certificate that is already present succeeds and keeps one copy.
            if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) {
                return make_error("failed to add trust anchor: " + take_openssl_error("unknown error"));
            }
            ++count;
        }
    }
    return std::shared_ptr<const TrustAnchors>(std::make_shared<TrustAnchors>(store.release(), count));
}

}  // namespace

TrustAnchors::TrustAnchors(X509_STORE* store, std::size_t count)
    : store_(store), count_(count), client_slots_(new ClientSlot[library_context_count()]) {}

TrustAnchors::~TrustAnchors() {
    for (std::size_t i = 0; i < library_context_count(); ++i) SSL_CTX_free(client_slots_[i].context);
    X509_STORE_free(store_);
}

Result<X509StorePtr> TrustAnchors::copy_store() const {
    X509StorePtr copy(X509_STORE_new());
    if (!copy)
        return make_error(std::string(failed_to_create_trust_store) + take_openssl_error("out of memory"));
    // Lookups may sort the store's list: read it under the store's lock.
    X509_STORE_lock(store_);
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store_);
    bool added = true;
    for (int i = 0; added && i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate != nullptr) added = X509_STORE_add_cert(copy.get(), certificate) == 1;
    }
    X509_STORE_unlock(store_);
    if (!added)
        return make_error(std::string(failed_to_create_trust_store) + take_openssl_error("unknown error"));
    return copy;
}

std::size_t builtin_trust_anchor_count() { return std::size(builtin_root_pems); }

std::shared_ptr<const TrustAnchors> builtin_trust_anchors() {
    static const std::shared_ptr<const TrustAnchors> anchors = [] {
        auto made = make_anchors(builtin_certificates(), nullptr);
        return made ? *made : std::shared_ptr<const TrustAnchors>();
    }();
    return anchors;
}

Result<std::shared_ptr<const TrustAnchors>> trust_anchors_with_extra_pem(std::string_view pem) {
    NIMBREL_TRY(auto extra, with_context(failed_to_read_certificates, read_certificates(pem)));
    return make_anchors(builtin_certificates(), &extra);
}

Result<std::shared_ptr<const TrustAnchors>> trust_anchors_from_pem(std::string_view pem) {
    NIMBREL_TRY(auto certificates, with_context(failed_to_read_certificates, read_certificates(pem)));
    return make_anchors(certificates, nullptr);
}

}  // namespace nimbrel::cert
