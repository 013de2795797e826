#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cert/openssl_ptr.h"

namespace nimbrel::cert {
namespace {

struct LibCtxDeleter {
    void operator()(OSSL_LIB_CTX* p) const { OSSL_LIB_CTX_free(p); }
};
struct MdDeleter {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, LibCtxDeleter>;
using MdPtr = std::unique_ptr<EVP_MD, MdDeleter>;

bool finds_sha256(OSSL_LIB_CTX* context) {
    return MdPtr(EVP_MD_fetch(context, "SHA2-256", nullptr)) != nullptr;
}

// ctest starts every certificate test with OPENSSL_CONF naming tests/cert/planted-openssl.cnf,
// a file that leaves OpenSSL without any algorithm when it is read. OpenSSL was started before
// main (openssl_ptr.h), so the process is exactly as a program of ours starts.
TEST(OpensslConfiguration, APlantedFileIsNeverRead) {
    const char* planted = std::getenv("OPENSSL_CONF");
    if (planted == nullptr) GTEST_SKIP() << "run through ctest, which names the planted file in OPENSSL_CONF";
    ASSERT_EQ(openssl_kept_until_exit, 1);

    // The file is there and does what it says, when it is loaded on purpose.
    LibCtxPtr loaded(OSSL_LIB_CTX_new());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(OSSL_LIB_CTX_load_config(loaded.get(), planted), 1) << planted;
    EXPECT_FALSE(finds_sha256(loaded.get()));

    // Our OpenSSL did not read it at start, nor does a later request to read it: the first
    // start decided that no configuration is loaded.
    EXPECT_TRUE(finds_sha256(nullptr));
    ASSERT_EQ(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr), 1);
    ASSERT_EQ(OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr), 1);
    EXPECT_TRUE(finds_sha256(nullptr));
}

#ifdef _WIN32
// On Windows a folder named by a POSIX path is read from the root of the current drive, where
// any user may create folders: the folders built into OpenSSL must name no such place.
TEST(OpensslConfiguration, NamesNoPosixFolder) {
    for (int which : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
        std::string folder = OpenSSL_version(which);
        SCOPED_TRACE(folder);
        EXPECT_EQ(folder.find("\"/"), std::string::npos);
    }
}
#endif

}  // namespace
}  // namespace nimbrel::cert
