// Several servers on one database: what they hand out, tell and deliver, and what is left when they or the database are
// killed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orn/support.h"
#include "orn/vesk.h"
#include "tests/server/ledger.h"
#include "tests/server/postgres_cluster.h"
#include "tests/server/program.h"
#include "tests/server/test_server.h"
#include "veskd/key_records.h"
#include "veskd/return_codes.h"

namespace veskd::test {
namespace {

const Log kQuiet(true);

// One of the servers, with a directory of its own, an authority and a master key that all share.
class Node {
 public:
  Node(const StoreAddress &store, const std::filesystem::path &first) : store_(store) {
    std::filesystem::create_directory(path());
    if (!first.empty()) std::filesystem::copy_file(first / "master.key", path() / "master.key");
    { const DevEnvironment made(path(), {}, kQuiet, first); }
    paths_ = client_paths(path());
    start();
  }

  void start() { server_ = std::make_unique<DevServer>(path(), store_); }
  void kill() {
    server_->program().signal(SIGKILL);
    ASSERT_EQ(server_->program().wait(), -SIGKILL);
  }

  std::filesystem::path path() const { return directory_ / "node"; }
  const CertificatePaths &paths() const { return paths_; }
  std::uint16_t port() const { return server_->port(); }
  std::string errors() { return server_->program().errors(); }

  template <typename PublicCall, typename... Arguments>
  int call(PublicCall public_call, Arguments &&...arguments) const {
    return public_call(&paths_, "127.0.0.1", port(), std::forward<Arguments>(arguments)...);
  }
  int create(const std::string &name, char mirror = 'N') const { return call(qCreateSymKey, name.c_str(), mirror); }

 private:
  const StoreAddress store_;
  TemporaryDirectory directory_;
  CertificatePaths paths_{};
  std::unique_ptr<DevServer> server_;
};

class Nodes : public testing::Test {
 protected:
  TemporaryDirectory directory_;
  const StoreAddress store_ = store_address(directory_.path());
  Node one_{store_, {}};
  Node two_{store_, one_.path()};
};

// ---- Serving ----

constexpr std::uint32_t kNumKeys = 5000;
constexpr int kNumClients = 6;
constexpr std::chrono::milliseconds kPause{20};

// Clients that draw keys from both servers by turns as long as it exists, whatever they get for an answer.
class Drawing {
 public:
  Drawing(std::array<const Node *, 2> nodes, Ledger &ledger) : nodes_(nodes), ledger_(ledger) {
    for (const Node *node : nodes_) ports_.push_back(node->port());
    for (int i = 0; i < kNumClients; ++i) clients_.emplace_back([this, i] { run(i); });
  }
  ~Drawing() {
    stopping_ = true;
    for (std::thread &client : clients_) client.join();
  }
  Drawing(const Drawing &) = delete;
  Drawing &operator=(const Drawing &) = delete;

  // Waits until that many more keys have been received.
  bool go_on_for(std::size_t num_keys) const {
    const std::size_t enough = ledger_.size() + num_keys;
    return eventually([&] { return ledger_.size() >= enough; });
  }

 private:
  void run(int client) {
    for (std::size_t i = static_cast<std::size_t>(client); !stopping_; ++i) {
      const std::size_t node = i % nodes_.size();
      // One that does not serve just now is not asked in a frenzy.
      if (draw(nodes_[node]->paths(), ports_[node], ledger_) != 0) std::this_thread::sleep_for(kPause);
    }
  }

  const std::array<const Node *, 2> nodes_;
  std::vector<std::uint16_t> ports_;
  Ledger &ledger_;
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> clients_;
};

// Nothing that was handed out is lost, and the servers agree on what comes next.
void expect_consistent(const Node &one, const Node &two, const Ledger &ledger) {
  expect_kept(one.paths(), one.port(), ledger);
  std::uint32_t size = 0, at_one = 0, at_two = 0;
  ASSERT_EQ(one.call(qGetTemplateDepth, kLedgerConstant, &size, &at_one), 0);
  ASSERT_EQ(two.call(qGetTemplateDepth, kLedgerConstant, &size, &at_two), 0);
  EXPECT_EQ(at_one, at_two);
  EXPECT_GE(at_one, ledger.size());
  EXPECT_GT(at_one, ledger.keys().rbegin()->first);
}

TEST_F(Nodes, ServeNoIncrementTwiceAndLoseNothingWhenOneIsKilledAgainAndAgain) {
  ASSERT_EQ(one_.call(qAutoGenKeys, kLedgerConstant, 'i', kNumKeys), 0);
  Ledger ledger;
  for (int round = 0; round < 4; ++round) {
    Node &victim = round % 2 == 0 ? one_ : two_;
    {
      const Drawing drawing({&one_, &two_}, ledger);
      ASSERT_TRUE(drawing.go_on_for(60));
      victim.kill();
      // The other goes on.
      ASSERT_TRUE(drawing.go_on_for(30));
    }
    victim.start();
  }
  expect_consistent(one_, two_, ledger);
}

TEST(KilledDatabase, LosesNothingThatItsServersAnswered) {
  PostgresCluster cluster(PostgresCluster::Durability::kOnDisk);
  const Node one(cluster.uri(), {});
  const Node two(cluster.uri(), one.path());
  ASSERT_EQ(one.call(qAutoGenKeys, kLedgerConstant, 'i', kNumKeys), 0);
  Ledger ledger;
  {
    const Drawing drawing({&one, &two}, ledger);
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(drawing.go_on_for(60));
      cluster.kill();
      EXPECT_TRUE(eventually([&] { return one.create("K" + std::to_string(round)) == RC_SERVER_FAILURE; }));
      cluster.start();
    }
    ASSERT_TRUE(drawing.go_on_for(60));
  }
  expect_consistent(one, two, ledger);
}

TEST_F(Nodes, OneCreatesTheKeyThatAllAskFor) {
  for (int i = 0; i < 20; ++i) {
    const std::string name = "K" + std::to_string(i);
    int status = 0;
    std::thread other([&] { status = two_.create(name); });
    const int own = one_.create(name);
    other.join();
    EXPECT_EQ(own + status, RC_KEY_EXISTS) << own << " and " << status;
  }
}

// ---- Lists ----

std::vector<std::string> names_at(const Node &node) {
  std::vector<std::string> names;
  std::uint32_t highest = 0;
  const std::unique_ptr<LinkedList, decltype(&ll_free)> list(ll_create(41), ll_free);
  EXPECT_EQ(node.call(qRetrieveKeyNameListFiltered_as_ll, list.get(), "", &highest), 0);
  for (const LinkedListNode *item = ll_first(list.get()); item != nullptr; item = ll_next(item))
    names.emplace_back(static_cast<const char *>(ll_element(item)));
  return names;
}

// A token moves to the front and the back of the list by turns, created before it is deleted where it was.
TEST_F(Nodes, TellListsAsTheStoreWasWhateverTheOthersChange) {
  constexpr std::size_t kNumOthers = 3000;
  insert_keys(store_, kNumOthers);
  const auto token = [](int turn) { return (turn % 2 == 0 ? "A" : "Z") + std::to_string(1000 + turn); };
  ASSERT_EQ(one_.create(token(0)), 0);
  std::atomic<int> turn = 0;
  std::atomic<bool> stopping = false;
  std::thread mover([&] {
    for (; !stopping; ++turn) {
      ASSERT_EQ(one_.create(token(turn + 1)), 0);
      ASSERT_EQ(one_.call(qDeleteKey, token(turn).c_str()), 0);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const int before = turn;
    EXPECT_TRUE(eventually([&] { return turn > before; }));
    const std::size_t num_names = names_at(two_).size();
    EXPECT_TRUE(num_names == kNumOthers + 1 || num_names == kNumOthers + 2) << num_names;
  }
  stopping = true;
  mover.join();
}

// ---- Mirrors ----

TEST_F(Nodes, DeliverToTheirMirrorWhicheverOfThemIsLeft) {
  TemporaryDirectory directory;
  { const DevEnvironment made(directory.path(), {}, kQuiet, one_.path()); }
  DevServer mirror(directory.path(), directory / "store.db");
  const CertificatePaths paths = client_paths(directory.path());
  const auto arrives = [&](const std::string &name) {
    KeyRecord record{};
    return eventually([&] { return qRetrieveKey(&paths, "127.0.0.1", mirror.port(), name.c_str(), "", &record) == 0; });
  };
  ASSERT_EQ(two_.call(qSetMirrorAddress, "three", "127.0.0.1", std::uint32_t{mirror.port()}), 0);
  ASSERT_EQ(one_.create("K1", 'Y'), 0);
  ASSERT_EQ(two_.create("K2", 'Y'), 0);
  EXPECT_TRUE(arrives("K1"));
  EXPECT_TRUE(arrives("K2"));
  one_.kill();
  ASSERT_EQ(two_.create("K3", 'Y'), 0);
  EXPECT_TRUE(arrives("K3"));
  one_.start();
  two_.kill();
  ASSERT_EQ(one_.create("K4", 'Y'), 0);
  EXPECT_TRUE(arrives("K4"));
}

// ---- One store and its connections ----

class SharedStore : public testing::Test {
 protected:
  TemporaryDirectory directory_;
  const StoreAddress address_ = store_address(directory_.path());
  std::unique_ptr<MasterKey> master_ = MasterKey::create(directory_ / "master.key");
};

ChangeOutcome outcome_of(Store &store, const std::function<bool(StoreConnection &)> &apply) {
  std::promise<ChangeOutcome> outcome;
  store.change({apply, [&](ChangeOutcome known) { outcome.set_value(known); }});
  return outcome.get_future().get();
}

void write_key(StoreConnection &store, const std::string &name) {
  create_key(store, name, {"00000000", "00000000", "N", "0000", "Y", "N", "1", "", ""});
}

bool has_key(Store &store, const std::string &name) {
  Store::Reader reader(store);
  return find_key(*reader, name).has_value();
}

constexpr const char *kEndConnection = "SELECT pg_terminate_backend(pg_backend_pid())";

TEST_F(SharedStore, MakesChangesAgainWhoseTransactionWasUndone) {
  Store store(address_, *master_, kQuiet);
  struct Case {
    const char *name;
    const char *cause;
  };
  for (const Case &end :
       {Case{"lost", kEndConnection}, Case{"conflict", "DO $$ BEGIN RAISE EXCEPTION USING ERRCODE = '40001'; END $$"},
        Case{"deadlock", "DO $$ BEGIN RAISE EXCEPTION USING ERRCODE = '40P01'; END $$"}}) {
    int num_runs = 0;
    EXPECT_EQ(outcome_of(store,
                         [&](StoreConnection &connection) {
                           write_key(connection, end.name);
                           if (++num_runs == 1) connection.database.execute(end.cause);
                           return true;
                         }),
              ChangeOutcome::kDone)
        << end.name;
    EXPECT_EQ(num_runs, 2) << end.name;
    EXPECT_TRUE(has_key(store, end.name)) << end.name;
  }
}

TEST_F(SharedStore, GivesUpAChangeThatIsUndoneAgainAndAgain) {
  Store store(address_, *master_, kQuiet);
  EXPECT_EQ(outcome_of(store,
                       [&](StoreConnection &connection) {
                         write_key(connection, "K1");
                         connection.database.execute(kEndConnection);
                         return true;
                       }),
            ChangeOutcome::kFailed);
  EXPECT_FALSE(has_key(store, "K1"));
}

// The connection ends while the commit is under way.
TEST_F(SharedStore, DoesNotKnowWhatBecameOfACommitWhoseAnswerWasLost) {
  Store store(address_, *master_, kQuiet);
  const auto end_connection_at_commit = [](StoreConnection &connection) {
    connection.database.execute(
        "CREATE FUNCTION end_connection() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$; "
        "CREATE CONSTRAINT TRIGGER ending AFTER INSERT ON keys DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION end_connection()");
    write_key(connection, "K1");
    return true;
  };
  EXPECT_EQ(outcome_of(store, end_connection_at_commit), ChangeOutcome::kUnknown);
  EXPECT_EQ(outcome_of(store,
                       [](StoreConnection &connection) {
                         write_key(connection, "K2");
                         return true;
                       }),
            ChangeOutcome::kDone);
  EXPECT_TRUE(has_key(store, "K2"));
}

TEST(KilledDatabase, IsReadOverANewConnectionOnceItIsBack) {
  TemporaryDirectory directory;
  const auto master = MasterKey::create(directory / "master.key");
  PostgresCluster cluster;
  Store store(cluster.uri(), *master, kQuiet);
  EXPECT_FALSE(has_key(store, "K1"));
  cluster.kill();
  // What it leaves running notices in a moment.
  EXPECT_TRUE(eventually([&] {
    try {
      return has_key(store, "K1");
    } catch (const DatabaseError &) {
      return true;
    }
  }));
  cluster.start();
  EXPECT_FALSE(has_key(store, "K1"));
}

// A server of an earlier version, while a later one has brought the store forward.
TEST_F(SharedStore, IsNotChangedOnceAnotherServerBroughtItToAnotherVersion) {
  Store store(address_, *master_, kQuiet);
  {
    Database database(address_);
    database.begin();
    database.migrate({""}, 1000);
    database.commit();
  }
  EXPECT_EQ(outcome_of(store, [](StoreConnection &) { return true; }), ChangeOutcome::kFailed);
}

TEST_F(SharedStore, IsMadeByOneOfManyThatStartAtOnce) {
  std::vector<std::unique_ptr<Store>> stores(4);
  std::vector<std::thread> threads;
  for (auto &store : stores) threads.emplace_back([&] { store = std::make_unique<Store>(address_, *master_, kQuiet); });
  for (std::thread &thread : threads) thread.join();
  for (const auto &store : stores) EXPECT_TRUE(store);
}

TEST(SharedStoreAddress, OfADatabaseThatIsNotThereIsRefused) {
  TemporaryDirectory directory;
  const auto master = MasterKey::create(directory / "master.key");
  const std::string nowhere = "postgresql://user:secret@/keys?host=" + directory.path().string();
  const std::string message = start_error([&] { Store(nowhere, *master, kQuiet); });
  EXPECT_THAT(message, testing::HasSubstr("cannot use the key store postgresql://" + directory.path().string()));
  EXPECT_THAT(message, testing::Not(testing::HasSubstr("secret")));
  EXPECT_THAT(start_error([&] { Store("postgresql://user:secret@host/keys?color=red", *master, kQuiet); }),
              testing::AllOf(testing::HasSubstr("address"), testing::Not(testing::HasSubstr("secret"))));
}

}  // namespace
}  // namespace veskd::test
