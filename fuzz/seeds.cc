// Writes seeds for the corpora from what the tests exchange: fuzz_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <iterator>
#include <tuple>

#include "orn/vesk/wire/transactions.h"
#include "tests/library/calls.h"
#include "tests/library/replies.h"
#include "tests/library/scripted_connection.h"
#include "tests/library/wire_text.h"
#include "tests/server/key_pairs.h"
#include "veskd/wrapping.h"

namespace {

namespace fs = std::filesystem;
using namespace veskd;

class Corpus {
 public:
  explicit Corpus(const fs::path &folder) : folder_(folder) { fs::create_directories(folder); }
  void add(const std::string &name, const std::string &bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

 private:
  fs::path folder_;
};

std::string document(const char *name) {
  std::ifstream file(fs::path(VESK_DOCUMENTS) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A reply that goes through, one that is refused, and what is particular about pages.
void add_replies(const Corpus &corpus) {
  for (const CallCase &call : all_calls()) {
    const std::string function = call.function;
    const ReplyShape &shape = reply_shape(function);
    const std::string reply = whole_reply(shape, call.tran_id, 'a');
    const auto add = [&](const char *what, const std::string &bytes) {
      corpus.add(function + "_" + what, call.tran_id + "L" + bytes);
    };
    add("whole", reply);
    add("refused", framed(call.tran_id + "0104"));
    add("oversize", "16385");
    if (function.starts_with("Import") || function == "ExportSymKey" || shape.count) {
      for (const char how : {'F', 'D', 'N'}) corpus.add(function + "_file_" + how, call.tran_id + how + reply);
    }
    if (!shape.count) continue;
    add("blank", whole_reply(shape, call.tran_id, ' '));
    std::string page = reply;
    if (shape.more_flag) put_field(page, *shape.more_flag, "Y");
    add("two_pages", page + whole_reply(shape, call.tran_id, '1'));
    std::string many = reply.substr(0, shape.bytes());
    put_field(many, *shape.count, "20000");
    corpus.add(function + "_on_full_disk", call.tran_id + "D" + many + std::string(20000, 'b'));
    put_field(many, *shape.count, "-1");
    add("negative_count", many);
  }
  std::string names = whole_reply(reply_shape("DisplayKeyNameList"), "1037", 'a');
  names.replace(19, 80, padded("CONSTANT_000015000001", 40) + padded("CONSTANT_000015000000", 40));
  corpus.add("DisplayKeyNameList_sequences", "1037F" + names);
  corpus.add("ImportSymKey_whole_file",
             "1023F" + whole_reply(reply_shape("ImportSymKey"), "1023", 'a') + std::string(256, 'v'));
  const ReplyShape &exported = reply_shape("ExportSymKey");
  std::string value = whole_reply(exported, "1025", 'a');
  put_field(value, exported.fields[exported.fields.size() - 2], "9999");
  corpus.add("ExportSymKey_too_long", "1025D" + value);
}

std::string request_of(std::string_view function) {
  for (const CallCase &call : all_calls()) {
    if (function == call.function) return call.request;
  }
  return {};
}

std::string import(const std::string &head, const std::string &payload) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", payload.size());
  return head.substr(0, head.size() - 5) + digits + payload;
}

// Of the certificate or private key with that name.
std::string import_named(std::string_view function, const std::string &name, const std::string &file, char flag = 'Y') {
  const std::size_t name_at = function == "ImportCertificate" ? 10 : 9;
  std::string head = request_of(function);
  head.replace(name_at, 64, padded(name, 64));
  head[name_at + 64] = flag;
  return import(head, file);
}

std::string import_key(const std::string &name, const std::string &format, char padding_mode,
                       const std::string &value) {
  std::string request = request_of("ImportSymKey");
  request.replace(9, 40, padded(name, 40));
  request.replace(589, 3, format);
  request[656] = padding_mode;
  return request.replace(657, 256, value + zeros(256 - value.size()));
}

std::string export_key(const std::string &name, const std::string &instance, const std::string &format,
                       char padding_mode) {
  std::string request = request_of("ExportSymKey");
  request.replace(9, 64, padded(name, 40) + padded(instance, 24));
  request.replace(73, 3, format);
  request[140] = padding_mode;
  return request.substr(0, request.size() - 5);
}

// Valid long enough for whoever runs the corpus.
std::string lasting_certificate_of(EVP_PKEY *key) {
  return test::pem_of(test::certificate_of(key, 1, 36500).get());
}

void add_transfers(const Corpus &corpus) {
  EVP_PKEY *const pair = test::rsa_key(1);
  const std::string certificate_in = import_named("ImportCertificate", "Cert1", lasting_certificate_of(pair));
  const std::string pair_in = certificate_in + import_named("ImportPrivateKey", "Cert1", test::der_of(pair));
  const KeyValue value;
  for (const auto &[name, mode, padding] :
       {std::tuple("transfer", '2', Padding::kOaep), std::tuple("transfer_pkcs1", '1', Padding::kPkcs1)}) {
    const WrappedKey wrapped = wrap(pair, padding, value);
    corpus.add(name, pair_in + import_key("K2", "RSA", mode, {wrapped.begin(), wrapped.end()}) +
                         export_key("K2", "", "RSA", mode) + request_of("ExportCertificate"));
  }
  const std::string base64 = std::string(43, 'A') + "=";
  corpus.add("transfer_plain",
             import_key("K2", "BIN", '1', std::string(32, 'v')) + import_key("K3", "B16", '1', std::string(64, 'a')) +
                 import_key("K4", "B64", '1', base64) + certificate_in + export_key("K2", "", "RSA", '1') +
                 export_key("K3", "", "RSA", '2') + export_key("K4", "", "RSA", '2'));
  std::string small = import_key("K2", "BIN", '1', std::string(32, 'v'));
  small.replace(49, 4, "0128");
  corpus.add("import_refused",
             import_key(" ", "BIN", '1', "") + import_key("K1", "BIN", '1', "") + small +
                 import_key("K2", "XML", '1', "") + import_key("K2", "BIN", '1', std::string(33, 'v')) +
                 import_key("K2", "B16", '1', std::string(64, 'x')) +
                 import_key("K2", "B64", '1', std::string(44, '=')) +
                 import_key("K2", "B64", '1', std::string(43, '*') + "=") + import_key("K2", "RSA", '3', "") +
                 import_key("K2", "RSA", '1', "") + pair_in + import_key("K2", "RSA", '1', "") +
                 request_of("DeleteKey") + import_key("K1", "BIN", '1', std::string(32, 'v')));
  corpus.add("export_refused",
             export_key("K1", "", "BIN", '1') + export_key("K1", "", "RSA", '3') + export_key("K2", "", "RSA", '1') +
                 export_key("K1", "I2", "RSA", '1') + export_key("K1", "", "RSA", '1') +
                 import_named("ImportCertificate", "Cert1", test::pem_of(test::certificate_of(pair, 2, -1).get())) +
                 export_key("K1", "", "RSA", '1'));
}

void add_certificate_requests(const Corpus &corpus) {
  EVP_PKEY *const pair = test::rsa_key(1), *const other = test::rsa_key(2), *const small = test::rsa_key(1, 1024);
  const std::string certificate = lasting_certificate_of(pair);
  const std::string private_key = test::der_of(pair);
  const std::string lists = request_of("GetCertificateList") + request_of("GetPrivateKeyList");
  corpus.add("certificates", import_named("ImportCertificate", "Cert1", certificate) +
                                 import_named("ImportPrivateKey", "Key1", private_key) + lists +
                                 request_of("DeleteCertificate") + request_of("DeletePrivateKey"));
  std::string many;
  for (const char *name : {"Cert1", "Cert2", "Cert3", "Cert4"})
    many += import_named("ImportCertificate", name, certificate);
  corpus.add("certificates_on_pages", many + lists);
  std::string other_type = request_of("ImportCertificate");
  other_type[9] = 'X';
  corpus.add("import_certificate_refused",
             import(other_type, certificate) + import_named("ImportCertificate", " ", certificate) +
                 import_named("ImportCertificate", "Cert1", certificate, 'X') +
                 import_named("ImportCertificate", "Cert1", "xyz") +
                 import_named("ImportCertificate", "Cert1", lasting_certificate_of(small)) +
                 import_named("ImportCertificate", "Cert1", certificate) +
                 import_named("ImportCertificate", "Cert1", certificate, 'N') +
                 import_named("ImportPrivateKey", "Cert1", test::der_of(other)));
  corpus.add("import_private_key_refused",
             import_named("ImportPrivateKey", " ", private_key) +
                 import_named("ImportPrivateKey", "Key1", private_key, 'X') +
                 import_named("ImportPrivateKey", "Key1", "xyz") +
                 import_named("ImportPrivateKey", "Key1", test::encrypted_pem_of(small)) +
                 import_named("ImportPrivateKey", "Key1", test::der_of(small)) +
                 import_named("ImportPrivateKey", "Key1", private_key) +
                 import_named("ImportPrivateKey", "Key1", private_key, 'N') +
                 import_named("ImportCertificate", "Key1", lasting_certificate_of(other)));
  std::string of_other_type = request_of("ExportCertificate");
  of_other_type[9] = 'X';
  corpus.add("no_certificates", of_other_type + request_of("ExportCertificate") + request_of("DeleteCertificate") +
                                    request_of("DeletePrivateKey") + "000051049X");
}

// Of the keys whose first field of metadata has that relation to the text.
std::string query(const std::string &relation, const std::string &text) {
  return framed("1053MD01 " + relation + " '" + padded(text, 64) + "'");
}

void add_queries(const Corpus &corpus) {
  std::string queries = request_of("SetMetadata").replace(49, 24, blanks(24));
  for (const char *relation : {"EQ", "NE", "CT", "GT", "LT", "GE", "LE"}) queries += query(relation, "m1");
  corpus.add("queries", queries);
  corpus.add("queries_refused", query("eq", "m1") + query("EQ", "\x01"));
}

void add_requests(const Corpus &corpus) {
  for (const CallCase &call : all_calls())
    corpus.add(call.function, call.request + (call.payload == nullptr ? "" : call.payload));
  const std::string key = request_of("RetrieveKey");
  const std::string policy = request_of("DisplaySymKeyPolicy");
  corpus.add("life_of_a_key", policy + request_of("ChangeDeletable") + request_of("DisplayKeyNameList") +
                                  request_of("DeleteKey") + request_of("CreateSymKey") + policy);
  std::string fresh = request_of("CreateSymKey");
  fresh.replace(9, 40, padded("K3", 40));
  corpus.add("fresh_key", fresh + fresh);
  std::string current = key;
  current.replace(49, 24, blanks(24));
  std::string metadata = request_of("SetMetadata");
  metadata.replace(49, 24, blanks(24));
  corpus.add("current_key", current + metadata + policy + "000041053" + request_of("RetrieveMetadata"));
  const std::string next = request_of("GetNextKey");
  std::string set_next = request_of("SetNextIncrement");
  set_next.replace(52, 6, "000001");
  corpus.add("back_to_an_increment", set_next + next);
  corpus.add("template", request_of("GetTemplateDepth") + next + next + next + next + request_of("SetNextIncrement") +
                             request_of("RemoveTemplate"));
  std::string add = request_of("AutoGenKeys");
  add[58] = 'A';
  add.replace(53, 5, "00003");
  corpus.add("more_of_a_template", add);

  corpus.add("mirrors", request_of("SetMirrorAddress") + request_of("GetMirrorStatus") + request_of("ForceKeySync") +
                            request_of("GetQueueSize") + request_of("RemoveMirrorAddress"));
  corpus.add("no_number", "GET / HTTP/1.1");
  corpus.add("nobodys", "000049999");
  corpus.add("too_long", "999992001");

  const std::string origin = std::string(32, 'f') + "-0000000001";
  const auto change = [](char kind, int number, const std::string &name, char value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%019d", number);
    return digits + std::string(1, kind) + padded(name, 40) + padded("I1", 24) + "0256" + "20260101" + "00000000" +
           "00000000" + "N0000" + "00000000" + "Y" + "00000000" + "1" + blanks(512) + padded("text", 1024) +
           std::string(32, value);
  };
  corpus.add("replication", framed("9001" + origin + change('K', 1, "K9", 'v') + change('K', 1, "K9", 'v') +
                                   change('K', 2, "K9", 'v') + change('K', 3, "K9", 'w') + change('K', 4, "K1", 'v') +
                                   change('D', 5, "K1", 'v') + change('D', 6, "K9", 'v') + change('D', 7, "K9", 'v') +
                                   change('D', 8, "K8", 'v') + change('K', 9, "K8", 'v')) +
                                "000049003");
  corpus.add("replication_of_nothing", framed("9001" + origin + change('X', 1, "K9", 'v')));
}

void add_command_files(const Corpus &corpus) {
  corpus.add("names", "nK1\nK2\r\n\ncaf\\xc3\\xa9\nback\\\\slash\n");
  corpus.add("control_in_name", "nK1\nK\\x1b2\n");
  corpus.add("lone_backslash", "nK1\\q\n");
  corpus.add("twice", "nK1\nK1\n");
  corpus.add("csv", "cName,md1,MD2\r\nK1,a,\"b, \"\"c\"\"\nd\"\nK2,,\n\n");
  corpus.add("csv_without_name", "cmirror\ntrue\n");
  corpus.add("csv_columns", "cname,other\nK1,x\n");
  corpus.add("csv_fields", "cname,md1\nK1\n");
  corpus.add("json", R"(j["K1", {"name": "K2", "MD1": "a", "mirror": true, "md16": null, "md2": [1, {"a": 2.5}]}])");
  corpus.add("json_object", R"(j{"name": "K1"})");
  corpus.add("json_number", "j[1]");
  corpus.add("no_json", "j[\"K1\"");
  corpus.add("journal", "J#delete keys of kms.example\n?K4\n+K4\n?K5\n-K5\n\n+K6\n?K");
  corpus.add("journal_of_nobody", "J");
  corpus.add("journal_of_another", "J#create keys of kms.example\n+K4\n");
  corpus.add("contexts",
             "tcurrent = \"east\"\n[contexts.east]\nhost = \"kms.example\"\nport = 4000\n"
             "[contexts.\"w e\"]\nhost = '127.0.0.1'\n");
  corpus.add("contexts_no_table", "t[contexts]\neast = 1\n");
  corpus.add("contexts_no_text", "t[contexts.east]\nhost = [1]\n");
  corpus.add("contexts_no_toml", "tcurrent =\n");
  corpus.add("values", "m1=tape\nmd2=shelf 14\nMD16=\n");
  corpus.add("values_twice", "m1=a\n1=b\n");
  corpus.add("values_field", "m17=a\n");
  corpus.add("values_control", "m1=\x01\n");
  corpus.add("values_long", "m1=" + std::string(65, 'a'));
  corpus.add("criteria", "wmd1 eq \"a b\"\nMD2 CT c\n3 le  d \n");
  corpus.add("criteria_twice", "wmd1 eq a\nmd1 ne b\n");
  corpus.add("criteria_operator", "wmd1 is a\n");
  corpus.add("criteria_quote", "wmd1 eq \"a\n");
  corpus.add("criteria_empty", "wmd1 eq\n");
  corpus.add("number", "#16777215");
  corpus.add("hexadecimal", "#0xffffff");
  corpus.add("no_number", "#12x");
  corpus.add("name", "Ncaf\xc3\xa9");
  corpus.add("name_control", "N\x1b[2J");
  corpus.add("date", "N20260131");
  corpus.add("no_date", "N00000000");
  corpus.add("constant", "NTEMPLATE0000001");
  corpus.add("name_blank", "NK1 ");
  corpus.add("base16", "k" + std::string(62, '0') + "aF");
  corpus.add("base64", "k" + std::string(43, 'A') + "=");
}

void add_certificates(const Corpus &corpus) {
  EVP_PKEY *const rsa = test::rsa_key(1, 1024);
  const CertificatePtr of_rsa = test::certificate_of(rsa);
  const Identity authority = make_authority("Fuzz", Days(36500));
  const Identity leaf =
      make_leaf(authority, {"caf\xc3\xa9", Purpose::kClient, {"kms.example", "127.0.0.1", "::1"}, true}, Days(36500));
  corpus.add("rsa_pem", "c" + test::pem_of(of_rsa.get()));
  corpus.add("rsa_der", "c" + test::der_of(of_rsa.get()));
  corpus.add("names_der", "c" + test::der_of(leaf.certificate.get()));
  corpus.add("two_pem", "c" + test::pem_of(of_rsa.get()) + test::pem_of(of_rsa.get()));
  corpus.add("with_key", "c" + test::pem_of(of_rsa.get()) + test::pem_of(rsa));
  corpus.add("behind_der", "c" + test::der_of(of_rsa.get()) + "x");
  corpus.add("key_pem", "k" + test::pem_of(test::rsa_key(2)));
  corpus.add("key_der", "k" + test::der_of(test::rsa_key(2)));
  corpus.add("key_small", "k" + test::der_of(rsa));
  corpus.add("key_ec", "k" + test::pem_of(test::ec_key()));
  corpus.add("key_encrypted", "k" + test::encrypted_pem_of(rsa));
  corpus.add("no_key", "kxyz");
  corpus.add("files", "f" + certificate_pem(leaf.certificate.get()) + private_key_pem(leaf.key.get()).text());
  corpus.add("files_of_another", "f" + test::pem_of(of_rsa.get()) + private_key_pem(leaf.key.get()).text());
  corpus.add("files_encrypted", "f" + test::pem_of(of_rsa.get()) + test::encrypted_pem_of(rsa));
  corpus.add("files_damaged", "f" + test::pem_of(of_rsa.get()) + "-----BEGIN CERTIFICATE-----\nAAAA\n");
}

void add_configuration(const Corpus &corpus) {
  corpus.add("document", "c" + document("veskd.toml"));
  corpus.add("faults", "f" + document("faults.toml"));
  corpus.add("mistakes",
             "cdirectory = 1\nstore = \"postgresql://h:x/db\"\nunknown = 2\n[listen]\naddress = \"no\"\nport = 70000\n"
             "[tls]\ncertificate = \"none\"\n[limits]\nrequest = \"1y\"\nbegin = 3\n[log]\nform = \"xml\"\n"
             "[watch]\naddress = \"192.0.2.1\"\n[[roles]]\nrole = \"auditor\"\nprefixes = [\"a\", 1]\n"
             "[[roles]]\nrole = \"mirror\"\nsubject = \"CN=a\"\nip = \"x\"\n");
  corpus.add("pair_of_two",
             "c[tls]\ncertificate = \"server.pem\"\nprivate_key = \"mirror-key.pem\"\n"
             "client_authority = \"authority.pem\"\n");
  corpus.add("durations", "c[limits]\nrequest = \"2h\"\nbegin = \"0ms\"\n[tls.tickets]\nrotate = \"8d\"\n");
  corpus.add("tables", "clisten = 1\nroles = 3\nlimits = []\n");
  corpus.add("no_toml", "c[listen\n");
  corpus.add("no_file",
             "cdirectory = \"none\"\nsensor_file = \"none\"\nmaster_key = \"none/key\"\nstore = \"none/db\"\n");
  for (const char *fault : {"do = \"length\"\ndigits = \"99999\"", "do = \"count\"\ndigits = \"-0001\"",
                            "do = \"more-flag\"\nflag = \"Y\"", "do = \"endless\"", "do = \"short\"\nbytes = 9",
                            "do = \"long\"\nbytes = 9", "do = \"return-code\"\ncode = 104"}) {
    const std::string text = fault;
    corpus.add("fault_" + text.substr(6, text.find('"', 6) - 6), "f[[fault]]\n" + text + "\n");
  }
  corpus.add(
      "fault_mistakes",
      "f[[fault]]\noperation = \"Nothing\"\nevery = 0\ndo = \"cut\"\n[[fault]]\ndo = \"dance\"\nprobability = 2\n"
      "[[fault]]\nnth = 1\nevery = 2\ndo = \"delay\"\ntime = \"x\"\n");
  corpus.add("fault_of_no_list", "f[[fault]]\noperation = \"RetrieveKey\"\ndo = \"endless\"\n");
  corpus.add("readings",
             "sapp a 1 0 1\ndisk d x 0 1\n# nothing\n\ntemperature t 85 0 90\ntemperature u 9 0 90\nfan f 1 2 3\n");
  corpus.add("no_readings", "sfan cpu\n");
  corpus.add("path", "a/var/lib/veskd/store.db");
  corpus.add("uri", "apostgresql://user:secret@kms.example:5432/veskd?sslmode=require");
  corpus.add("no_uri", "apostgres://[");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 1;
  const fs::path folder = argv[1];
  add_replies(Corpus(folder / "replies"));
  const Corpus requests(folder / "requests");
  add_requests(requests);
  add_queries(requests);
  add_transfers(requests);
  add_certificate_requests(requests);
  add_command_files(Corpus(folder / "command_files"));
  add_certificates(Corpus(folder / "certificates"));
  add_configuration(Corpus(folder / "configuration"));
  return 0;
}

// calls.cc has a list of this kind, to which nothing is appended here.
std::vector<std::string> LinkedList::texts() const {
  return elements;
}
