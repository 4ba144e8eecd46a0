// The server's store of certificates and private keys, through the library and over a raw connection.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/param_build.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orn/support.h"
#include "tests/server/key_pairs.h"
#include "tests/server/test_server.h"
#include "veskd/certificate_records.h"
#include "veskd/return_codes.h"

namespace veskd::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

std::string contents_of(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

class CertificateStore : public testing::Test {
 protected:
  std::string file_of(const std::string &content) {
    const std::filesystem::path path = files / "import";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  int import_certificate(const std::string &name, const std::string &content, bool replace = false) {
    return qImportCertificate(server.paths(), server.host(), server.port(), file_of(content).c_str(), name.c_str(),
                              replace ? 1 : 0);
  }
  int import_private_key(const std::string &name, const std::string &content) {
    return qImportPrivateKey(server.paths(), server.host(), server.port(), file_of(content).c_str(), name.c_str());
  }
  int export_certificate(const std::string &name, std::string &content, char type = 'C') {
    const std::string path = files / "export";
    const int status =
        qExportCertificate(server.paths(), server.host(), server.port(), name.c_str(), type, path.c_str());
    content = contents_of(path);
    return status;
  }
  int delete_certificate(const std::string &name, char type = 'C') {
    return qDeleteCertificate(server.paths(), server.host(), server.port(), name.c_str(), type);
  }
  int delete_private_key(const std::string &name) {
    return qDeletePrivateKey(server.paths(), server.host(), server.port(), name.c_str());
  }
  template <typename List>
  std::vector<std::string> names(List list_into) {
    const std::unique_ptr<LinkedList, decltype(&ll_free)> list(ll_create(65), ll_free);
    EXPECT_EQ(list_into(list.get()), 0);
    std::vector<std::string> names;
    for (const LinkedListNode *node = ll_first(list.get()); node != nullptr; node = ll_next(node))
      names.emplace_back(static_cast<const char *>(ll_element(node)));
    return names;
  }
  std::vector<std::string> certificates(char type = 'C') {
    return names([&](LinkedList *list) {
      return qGetCertificateList_as_ll(server.paths(), server.host(), server.port(), type, list);
    });
  }
  std::vector<std::string> private_keys() {
    return names(
        [&](LinkedList *list) { return qGetPrivateKeyList_as_ll(server.paths(), server.host(), server.port(), list); });
  }

  TemporaryDirectory files;
  TestServer server;
  const std::string certificate = pem_of(certificate_of(rsa_key(1)).get());
};

// ---- Certificates ----

TEST_F(CertificateStore, GivesACertificateBackByteForByte) {
  const std::string der = der_of(certificate_of(rsa_key(1)).get());
  const std::string commented = "a remark\n" + certificate + "\nanother\n";
  for (const std::string &content : {certificate, der, commented}) {
    ASSERT_EQ(import_certificate("C1", content, true), 0);
    std::string exported;
    EXPECT_EQ(export_certificate("C1", exported), 0);
    EXPECT_EQ(exported, content);
  }
}

TEST_F(CertificateStore, KeepsADateThatHasPassed) {
  EXPECT_EQ(import_certificate("old", pem_of(certificate_of(rsa_key(1), 20, -10).get())), 0);
  EXPECT_EQ(import_certificate("new", pem_of(certificate_of(rsa_key(1), -10, 20).get())), 0);
}

TEST_F(CertificateStore, ReplacesACertificateOnlyWhenTold) {
  const std::string renewed = pem_of(certificate_of(rsa_key(2)).get());
  ASSERT_EQ(import_certificate("C1", certificate), 0);
  EXPECT_EQ(import_certificate("C1", renewed), RC_CERTIFICATE_EXISTS);
  std::string exported;
  export_certificate("C1", exported);
  EXPECT_EQ(exported, certificate);
  EXPECT_EQ(import_certificate("C1", renewed, true), 0);
  export_certificate("C1", exported);
  EXPECT_EQ(exported, renewed);
}

TEST_F(CertificateStore, RefusesWhatIsNotOneCertificateAlone) {
  const std::string der = der_of(certificate_of(rsa_key(1)).get());
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"nothing", ""},
      {"text", "hello"},
      {"a certificate cut short", certificate.substr(0, certificate.size() / 2)},
      {"a DER certificate cut short", der.substr(0, der.size() - 1)},
      {"something behind a DER certificate", der + "x"},
      {"two certificates", certificate + certificate},
      {"a private key", pem_of(rsa_key(1))},
      {"a private key behind the certificate", certificate + pem_of(rsa_key(1))},
      {"a private key before the certificate", pem_of(rsa_key(1)) + certificate},
      {"a damaged block behind the certificate", certificate + "-----BEGIN PRIVATE KEY-----\n!\n"},
  };
  for (const auto &[rule, content] : cases)
    EXPECT_EQ(import_certificate("C1", content), RC_CERTIFICATE_INVALID) << rule;
  EXPECT_THAT(certificates(), IsEmpty());
}

TEST_F(CertificateStore, RefusesCertificatesThatNothingCanBeWrappedUnder) {
  for (EVP_PKEY *key : {ec_key(), rsa_key(1, 1024), rsa_key(1, 3072)})
    EXPECT_EQ(import_certificate("C1", pem_of(certificate_of(key).get())), RC_CERTIFICATE_KEY);
}

struct Free {
  void operator()(BIGNUM *number) const { BN_free(number); }
  void operator()(OSSL_PARAM_BLD *builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM *parameters) const { OSSL_PARAM_free(parameters); }
  void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};

// A certificate of that public key; nobody looks at its signature.
std::string certificate_with(const BIGNUM *modulus, unsigned long exponent) {
  const std::unique_ptr<BIGNUM, Free> e(BN_new());
  BN_set_word(e.get(), exponent);
  const std::unique_ptr<OSSL_PARAM_BLD, Free> builder(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(builder.get(), "n", modulus);
  OSSL_PARAM_BLD_push_BN(builder.get(), "e", e.get());
  const std::unique_ptr<OSSL_PARAM, Free> parameters(OSSL_PARAM_BLD_to_param(builder.get()));
  const std::unique_ptr<EVP_PKEY_CTX, Free> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *key = nullptr;
  EVP_PKEY_fromdata_init(context.get());
  EXPECT_EQ(EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get()), 1);
  const PrivateKeyPtr owner(key);
  const CertificatePtr certificate = certificate_of(rsa_key(1));
  X509_set_pubkey(certificate.get(), key);
  return der_of(certificate.get());
}

// Whoever has a key exported under one of them hands it to everybody.
TEST_F(CertificateStore, RefusesPublicKeysThatKeepNothingSecret) {
  BIGNUM *modulus = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(rsa_key(1), "n", &modulus), 1);
  const std::unique_ptr<BIGNUM, Free> owner(modulus);
  EXPECT_EQ(import_certificate("C1", certificate_with(modulus, 3)), 0);
  EXPECT_EQ(import_certificate("C2", certificate_with(modulus, 1)), RC_CERTIFICATE_KEY);
  EXPECT_EQ(import_certificate("C2", certificate_with(modulus, 65536)), RC_CERTIFICATE_KEY);
  BN_sub_word(modulus, 1);
  EXPECT_EQ(import_certificate("C2", certificate_with(modulus, 65537)), RC_CERTIFICATE_KEY) << "even";
  BN_sub_word(modulus, BN_mod_word(modulus, 3));
  if (!BN_is_odd(modulus)) BN_sub_word(modulus, 3);
  EXPECT_EQ(import_certificate("C2", certificate_with(modulus, 65537)), RC_CERTIFICATE_KEY) << "a multiple of three";
  EXPECT_THAT(certificates(), ElementsAre("C1"));
}

TEST_F(CertificateStore, HasNamesOfOneToSixtyFourPrintableCharacters) {
  const std::string longest(64, 'n');
  EXPECT_EQ(import_certificate(longest, certificate), 0);
  EXPECT_EQ(import_certificate("with blanks  ", certificate), 0);
  EXPECT_EQ(import_certificate("with blanks", certificate), RC_CERTIFICATE_EXISTS);
  for (const char *name : {"", "   ", "K\xc3\xa9y"})
    EXPECT_EQ(import_certificate(name, certificate), RC_CERTIFICATE_NAME_INVALID) << name;
  EXPECT_THAT(certificates(), ElementsAre(longest, "with blanks"));
}

TEST_F(CertificateStore, TellsAndDeletesOnlyWhatIsThere) {
  std::string exported;
  EXPECT_EQ(export_certificate("C1", exported), RC_CERTIFICATE_UNKNOWN);
  EXPECT_EQ(delete_certificate("C1"), RC_CERTIFICATE_UNKNOWN);
  ASSERT_EQ(import_certificate("C1", certificate), 0);
  EXPECT_EQ(delete_certificate("C1"), 0);
  EXPECT_EQ(export_certificate("C1", exported), RC_CERTIFICATE_UNKNOWN);
  EXPECT_EQ(import_certificate("C1", certificate), 0);
}

TEST_F(CertificateStore, HasOneTypeOfCertificate) {
  ASSERT_EQ(import_certificate("C1", certificate), 0);
  for (const char type : {'A', 'c', ' ', '*'}) {
    std::string exported;
    EXPECT_EQ(export_certificate("C1", exported, type), RC_CERTIFICATE_TYPE);
    EXPECT_EQ(delete_certificate("C1", type), RC_CERTIFICATE_TYPE);
    // The library does not look at the return codes of lists; the page is a whole one, and the last.
    EXPECT_THAT(certificates(type), IsEmpty());
    EXPECT_EQ(ask(server, std::string("000051049") + type), "0001410490502N00000");
  }
}

// ---- Private keys ----

TEST_F(CertificateStore, TakesPrivateKeysInEveryUsualForm) {
  const std::vector<std::string> forms = {pem_of(rsa_key(1)), der_of(rsa_key(1)),
                                          "a remark\n" + certificate + pem_of(rsa_key(1))};
  for (const std::string &form : forms) {
    EXPECT_EQ(import_private_key("P1", form), 0);
    EXPECT_THAT(private_keys(), ElementsAre("P1"));
    EXPECT_EQ(delete_private_key("P1"), 0);
  }
  EXPECT_EQ(delete_private_key("P1"), RC_PRIVATE_KEY_UNKNOWN);
}

// A key whose parts do not fit together: one bit of its last part is another.
std::string inconsistent_der() {
  std::string der = der_of(rsa_key(1));
  der[der.size() - 10] = static_cast<char>(der[der.size() - 10] ^ 1);
  return der;
}

TEST_F(CertificateStore, RefusesPrivateKeysThatAreNoneOrOfNoUse) {
  const std::vector<std::tuple<const char *, std::string, int>> cases = {
      {"nothing", "", RC_PRIVATE_KEY_INVALID},
      {"a certificate", certificate, RC_PRIVATE_KEY_INVALID},
      {"a key cut short", pem_of(rsa_key(1)).substr(0, 900), RC_PRIVATE_KEY_INVALID},
      {"something behind a DER key", der_of(rsa_key(1)) + "x", RC_PRIVATE_KEY_INVALID},
      {"parts that do not fit together", inconsistent_der(), RC_PRIVATE_KEY_INVALID},
      {"an encrypted key", encrypted_pem_of(rsa_key(1)), RC_PRIVATE_KEY_ENCRYPTED},
      {"an EC key", pem_of(ec_key()), RC_PRIVATE_KEY_KIND},
      {"a short RSA key", pem_of(rsa_key(1, 1024)), RC_PRIVATE_KEY_KIND},
      {"a long RSA key", pem_of(rsa_key(1, 3072)), RC_PRIVATE_KEY_KIND},
  };
  for (const auto &[rule, content, code] : cases) EXPECT_EQ(import_private_key("P1", content), code) << rule;
  EXPECT_EQ(import_private_key("", pem_of(rsa_key(1))), RC_CERTIFICATE_NAME_INVALID);
  EXPECT_THAT(private_keys(), IsEmpty());
}

TEST_F(CertificateStore, KeepsACertificateAndItsOwnPrivateKeyUnderOneName) {
  const std::string other = pem_of(certificate_of(rsa_key(2)).get());
  ASSERT_EQ(import_certificate("first", certificate), 0);
  EXPECT_EQ(import_private_key("first", pem_of(rsa_key(2))), RC_PAIR_MISMATCH);
  EXPECT_EQ(import_private_key("first", pem_of(rsa_key(1))), 0);
  EXPECT_EQ(import_certificate("first", other, true), RC_PAIR_MISMATCH);
  EXPECT_EQ(import_certificate("first", pem_of(certificate_of(rsa_key(1), 2).get()), true), 0);
  ASSERT_EQ(import_private_key("second", pem_of(rsa_key(1))), 0);
  EXPECT_EQ(import_certificate("second", other), RC_PAIR_MISMATCH);
  EXPECT_EQ(import_private_key("second", pem_of(rsa_key(2))), 0);  // nothing holds it to the first
  EXPECT_EQ(import_certificate("second", other), 0);
}

TEST_F(CertificateStore, NeverTakesAPrivateKeyForACertificate) {
  ASSERT_EQ(import_private_key("P1", pem_of(rsa_key(1))), 0);
  std::string exported;
  for (int type = 0x21; type < 0x7f; ++type)
    EXPECT_NE(export_certificate("P1", exported, static_cast<char>(type)), 0) << type;
  EXPECT_THAT(exported, IsEmpty());
  EXPECT_EQ(delete_certificate("P1"), RC_CERTIFICATE_UNKNOWN);
  EXPECT_THAT(certificates(), IsEmpty());
  ASSERT_EQ(import_certificate("C1", certificate), 0);
  EXPECT_EQ(delete_private_key("C1"), RC_PRIVATE_KEY_UNKNOWN);
  EXPECT_THAT(private_keys(), ElementsAre("P1"));
  EXPECT_THAT(certificates(), ElementsAre("C1"));
}

// The library always asks for replacing; another client need not.
TEST_F(CertificateStore, ReplacesAPrivateKeyOnlyWhenTold) {
  const std::string key = der_of(rsa_key(1));
  const auto request = [&](char flag) {
    return "000741143" + padded("P1", 64) + flag + fmt::format("{:05}", key.size()) + key;
  };
  EXPECT_EQ(ask(server, request('N')), "0000811430000");
  EXPECT_EQ(ask(server, request('N')), "0000811430514");
  EXPECT_EQ(ask(server, request('Y')), "0000811430000");
  EXPECT_EQ(ask(server, request('y')), "0000811430503");
}

// ---- At rest ----

using CertificateStoreInFiles = CertificateStore;

TEST_F(CertificateStoreInFiles, HasNoPrivateKeyInClear) {
  ASSERT_EQ(import_private_key("P1", pem_of(rsa_key(1))), 0);
  ASSERT_EQ(import_certificate("P1", certificate), 0);
  BIGNUM *prime = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(rsa_key(1), "rsa-factor1", &prime), 1);
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(prime)), '\0');
  BN_bn2bin(prime, reinterpret_cast<unsigned char *>(bytes.data()));
  BN_clear_free(prime);
  const std::string database = contents_of(server.directory() / "store.db");
  const std::string journal = contents_of(server.directory() / "store.db-wal");
  const std::string pem = pem_of(rsa_key(1));
  for (const std::string &file : {database, journal}) {
    EXPECT_THAT(file, Not(HasSubstr(bytes.substr(0, 32))));
    EXPECT_THAT(file, Not(HasSubstr(pem.substr(100, 32))));
  }
  EXPECT_THAT(database + journal, HasSubstr("private key"));  // the files that it would be in
}

TEST_F(CertificateStore, KeepsEntriesOverARestart) {
  ASSERT_EQ(import_private_key("P1", pem_of(rsa_key(1))), 0);
  ASSERT_EQ(import_certificate("P1", certificate), 0);
  server.stop();
  const auto master = MasterKey::read(server.directory() / "master.key");
  const Log log(true);
  Store store(store_address(server.directory()), *master, log);
  Store::Reader reader(store);
  EXPECT_EQ(find_certificate(*reader, "P1"), certificate);
  const PrivateKeyPtr key = find_private_key(*reader, "P1");
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), rsa_key(1)), 1);
}

// Who can write to the database has no key wrapped under a certificate of theirs.
TEST_F(CertificateStore, OpensNoEntryThatWasMovedOrChanged) {
  ASSERT_EQ(import_certificate("C1", certificate), 0);
  ASSERT_EQ(import_certificate("C2", pem_of(certificate_of(rsa_key(2)).get())), 0);
  Database database(store_address(server.directory()));
  database.execute("UPDATE certificate_store SET sealed = (SELECT sealed FROM certificate_store WHERE name = 'C2')");
  std::string exported;
  EXPECT_EQ(export_certificate("C1", exported), RC_SERVER_FAILURE);
  EXPECT_EQ(export_certificate("C2", exported), 0);
  database.execute("UPDATE certificate_store SET sealed = (SELECT sealed FROM store_keys WHERE purpose = 'values')");
  EXPECT_EQ(export_certificate("C2", exported), RC_SERVER_FAILURE);
  EXPECT_EQ(import_private_key("C2", pem_of(rsa_key(2))), RC_SERVER_FAILURE);
}

// ---- Lists ----

Limits pages_of(std::size_t bytes) {
  Limits limits;
  limits.max_page_bytes = bytes;
  return limits;
}

void insert(const TestServer &server, const char *kind, int count) {
  Database database(store_address(server.directory()));
  database.begin();
  for (int i = 1; i <= count; ++i)
    Query(database, "INSERT INTO certificate_store VALUES (?1, ?2, ?3)", std::string_view(kind),
          fmt::format("name {:05}", i), std::span<const std::uint8_t>())
        .run();
  database.commit();
}

TEST(CertificateLists, AreOnePageWithoutEntriesWhenThereIsNothing) {
  TestServer server;
  EXPECT_EQ(ask(server, "000051049C"), "0001410490000N00000");
  EXPECT_EQ(ask(server, "000041119"), "0001411190000N00000");
}

TEST(CertificateLists, ComeInPagesTheLastOfWhichSaysSo) {
  for (const std::size_t bytes : {1, 64, 127}) {
    TestServer server(pages_of(bytes));
    insert(server, "certificate", 2);
    insert(server, "private key", 1);
    EXPECT_EQ(ask(server, "000051049C"),
              "0001410490000Y00064" + padded("name 00001", 64) + "0001410490000N00064" + padded("name 00002", 64));
    EXPECT_EQ(ask(server, "000041119"), "0001411190000N00064" + padded("name 00001", 64));
  }
}

TEST(CertificateLists, KnowTheirLastPageWhenThatIsFull) {
  TestServer server;
  insert(server, "private key", 256);
  EXPECT_EQ(ask(server, "000041119").substr(0, 19), "0001411190000N16384");
  insert(server, "certificate", 257);
  const std::string list = ask(server, "000051049C");
  EXPECT_EQ(list.substr(0, 19), "0001410490000Y16384");
  EXPECT_EQ(list.substr(19 + 16384), "0001410490000N00064" + padded("name 00257", 64));
}

TEST(CertificateLists, HavePagesThatTheirCountCanTell) {
  TestServer server(pages_of(10'000'000));
  insert(server, "private key", 2000);
  EXPECT_EQ(ask(server, "000041119").substr(0, 19), "0001411190000Y99968");
}

// ---- Payloads that are not what they should be ----

std::string import_request(const std::string &count, const std::string &payload) {
  return "000751139C" + padded("C1", 64) + "N" + count + payload;
}

TEST(Payloads, MayArriveByteByByte) {
  TestServer server;
  const std::string payload = der_of(certificate_of(rsa_key(1)).get());
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.handshake(raw_options(server.directory())));
  for (const char c : import_request(fmt::format("{:05}", payload.size()), payload)) connection.send(std::string(1, c));
  EXPECT_EQ(connection.receive_all(), "0000811390000");
}

TEST(Payloads, AreRefusedBeforeTheyAreReadWhenTheyAreTooLong) {
  TestServer server;
  const std::string key = "000741143" + padded("P1", 64) + "N";
  // The greatest length is taken; what it holds is no certificate.
  EXPECT_EQ(ask(server, import_request("16305", std::string(16305, 'x'))), "0000811390504");
  EXPECT_EQ(ask(server, key + "16306" + std::string(16306, 'x')), "0000811430511");
  // One more is not waited for.
  EXPECT_EQ(ask(server, import_request("16306", "")), "0000811390106");
  EXPECT_EQ(ask(server, key + "16307"), "0000811430106");
  EXPECT_EQ(ask(server, import_request("99999", "")), "0000811390106");
  EXPECT_EQ(server.ping(), 0);
}

TEST(Payloads, HaveACountOfDigits) {
  TestServer server;
  for (const char *count : {"0000x", "    5", "5    ", "-0005", "+0005", "0x005"})
    EXPECT_EQ(ask(server, import_request(count, "hello")), "0000811390101") << count;
  EXPECT_EQ(ask(server, import_request(std::string("0000\0", 5), "hello")), "0000811390101");
}

TEST(Payloads, EndWhereTheirCountSays) {
  TestServer server;
  const std::string payload = der_of(certificate_of(rsa_key(1)).get());
  const std::string count = fmt::format("{:05}", payload.size());
  EXPECT_EQ(ask(server, import_request("00000", "")), "0000811390504");
  EXPECT_EQ(ask(server, import_request(count, payload + "more")), "0000811390000");
  EXPECT_EQ(ask(server, import_request(count, payload + std::string(20000, 'x'))), "0000811390506");
}

TEST(Payloads, OfAMalformedRequestAreNotWaitedFor) {
  TestServer server;
  EXPECT_EQ(ask(server, "000751139C" + padded("C\n", 64) + "N" + "00100"), "0000811390101");
}

TEST(Payloads, ThatDoNotArriveInTimeGetNoReply) {
  using namespace std::chrono_literals;
  Limits limits;
  limits.request = limits.closing = 200ms;
  TestServer server(limits);
  for (const char *payload : {"", "half of it"}) {
    RawConnection slow(server.port());
    ASSERT_TRUE(slow.handshake(raw_options(server.directory())));
    slow.send(import_request("00020", payload));
    EXPECT_EQ(slow.receive_all(), "");
  }
  EXPECT_EQ(ask(server, "000051049C"), "0001410490000N00000");
}

TEST(Payloads, OfAPeerThatLeavesChangeNothing) {
  TestServer server;
  {
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.handshake(raw_options(server.directory())));
    connection.send(import_request("01000", "half of it"));
  }
  EXPECT_EQ(ask(server, "000051049C"), "0001410490000N00000");
}

// ---- Files of the caller ----

TEST_F(CertificateStore, FilesThatCannotBeReadOrWrittenAreTheCallersStatuses) {
  const auto import_from = [&](const char *path) {
    return qImportCertificate(server.paths(), server.host(), server.port(), path, "C1", 0);
  };
  EXPECT_EQ(import_from("/nowhere/file"), ERR_DATA_FILE);
  EXPECT_EQ(import_from(files.path().c_str()), ERR_DATA_FILE);
  EXPECT_EQ(qImportPrivateKey(server.paths(), server.host(), server.port(), "/nowhere/file", "P1"), ERR_DATA_FILE);
  // More than what is buffered, of which the library tells only the trace.
  ASSERT_EQ(import_certificate("C1", std::string(10000, '#') + "\n" + certificate), 0);
  const auto export_to = [&](const char *path) {
    return qExportCertificate(server.paths(), server.host(), server.port(), "C1", 'C', path);
  };
  EXPECT_EQ(export_to("/nowhere/file"), ERR_EXPORT_FILE_OPEN);
  EXPECT_EQ(export_to("/dev/full"), ERR_EXPORT_FILE_WRITE);
}

}  // namespace
}  // namespace veskd::test
