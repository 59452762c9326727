// Two devices of one vault that exchange their packets in any order, with
// duplicates and stale operations, end with identical clips maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/clips/clips.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core {
namespace {

using testing::Acknowledge;
using testing::ApplyRemote;
using testing::DevicePair;
using testing::MakeDevicePair;
using testing::ResetLibrary;

// One device and every packet it has uploaded, in order.
struct Device {
  // Points into the suite's shared device pair, which owns the vault.
  Vault* vault;
  // Deliveries draw from this log again and again, so a packet may reach the other device more
  // than once.
  std::vector<Packet> sent;
  // Raised before each delivery, so each applied operation gets a cursor one above the last,
  // starting at 1 after a reset.
  int64_t cursor = 0;
};

// Moves the outbox into the sent log and acknowledges it, as an upload does.
void Upload(Device& d) {
  // Each packet is acknowledged right after it is logged, so a later Upload sends only packets
  // made since.
  const std::vector<Packet> pending = d.vault->Pending().value();
  for (const Packet& packet : pending) {
    d.sent.push_back(packet);
    ASSERT_TRUE(Acknowledge(*d.vault, packet.id).has_value());
  }
}

void Deliver(const Packet& packet, Device& to) {
  // The receiving vault decodes with its own keys; both devices belong to one vault, so a packet
  // of either opens on the other.
  const Operation op = DecodeOperation(*to.vault, packet).value();
  // An ASSERT failure returns only from this helper; gtest still records it and the calling test
  // carries on.
  const Status applied = ApplyRemote(*to.vault, op, ++to.cursor);
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
}

// Delivers everything both ways until no device makes a new packet.
void Settle(Device& a, Device& b) {
  size_t before = 0;
  // A pass can make new packets (a rule on one device republishes new clips it receives), so
  // passes repeat until the sent count stops growing; replaying old packets each pass relies on
  // merges being idempotent.
  do {
    before = a.sent.size() + b.sent.size();
    for (const Packet& p : std::vector<Packet>(a.sent)) Deliver(p, b);
    for (const Packet& p : std::vector<Packet>(b.sent)) Deliver(p, a);
    Upload(a);
    Upload(b);
  } while (a.sent.size() + b.sent.size() != before);
}

std::string Clips(const Vault& vault) {
  // The stored records serialised as one JSON string, so the devices compare equal only when every
  // record matches.
  return json::Marshal(json::Value(testing::StoredRecords(*vault.Snapshot()))).value();
}

std::string IdOf(const Result<json::Value>& clip) { return clip.value().Find("id")->as_string(); }

class ConvergenceTest : public ::testing::Test {
 protected:
  // Reset empties both libraries, so each scenario inside one test starts fresh.
  static void SetUpTestSuite() { pair_ = MakeDevicePair().release(); }
  static void TearDownTestSuite() { delete pair_; }
  void SetUp() override { Reset(); }

  void Reset() {
    ASSERT_TRUE(ResetLibrary(*pair_->first).has_value());
    ASSERT_TRUE(ResetLibrary(*pair_->second).has_value());
    a_ = Device{pair_->first.get(), {}, 0};
    b_ = Device{pair_->second.get(), {}, 0};
  }

  static DevicePair* pair_;
  Device a_{nullptr, {}, 0};
  Device b_{nullptr, {}, 0};
};
DevicePair* ConvergenceTest::pair_ = nullptr;

using Order = std::function<std::vector<size_t>(size_t)>;

// The identity order 0 to n-1; the other orders are built from it.
std::vector<size_t> InOrder(size_t n) {
  std::vector<size_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

TEST_F(ConvergenceTest, InterleavingsOfConcurrentChanges) {
  const struct {
    std::string name;
    Order order;
  } orders[] = {
      {"in order", InOrder},
      {"reversed",
       [](size_t n) {
         auto out = InOrder(n);
         std::reverse(out.begin(), out.end());
         return out;
       }},
      {"each twice",
       [](size_t n) {
         std::vector<size_t> out;
         // Each packet twice in a row: n = 2 gives 0, 0, 1, 1.
         for (size_t i = 0; i < n; ++i) out.insert(out.end(), {i, i});
         return out;
       }},
      {"stale replay",
       [](size_t n) {
         auto out = InOrder(n);
         // All n packets, then the first n/2 again as stale repeats: n = 5 gives 0 to 4, then 0,
         // 1.
         for (size_t i = 0; i < n / 2; ++i) out.push_back(i);
         return out;
       }},
      {"odd then even",
       [](size_t n) {
         std::vector<size_t> out;
         // Odd indices first, so later changes to a record can arrive before earlier ones.
         for (size_t i = 1; i < n; i += 2) out.push_back(i);
         for (size_t i = 0; i < n; i += 2) out.push_back(i);
         return out;
       }},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    Reset();
    Vault& a = *a_.vault;
    Vault& b = *b_.vault;
    const std::string x = IdOf(AddText(a, "x", "", std::nullopt));
    const std::string y = IdOf(AddText(a, "y", "", std::nullopt));
    const std::string z = IdOf(AddText(a, "z", "", std::nullopt));
    const std::string v = IdOf(AddText(a, "v", "", std::nullopt));
    Upload(a_);
    for (const Packet& p : a_.sent) Deliver(p, b_);
    // Packets both devices already share; the concurrent packets of a start after these.
    const size_t a_shared = a_.sent.size();

    // Concurrent changes, including both devices deleting one record and
    // both creating the same group.
    ASSERT_TRUE(SetFavourite(a, x, true).has_value());
    ASSERT_TRUE(SetGroup(a, y, "work").has_value());
    ASSERT_TRUE(Delete(a, z).has_value());
    ASSERT_TRUE(AddGroup(a, "home").has_value());
    ASSERT_TRUE(Delete(a, v).has_value());
    ASSERT_TRUE(SetGroup(b, x, "play").has_value());
    ASSERT_TRUE(Delete(b, y).has_value());
    ASSERT_TRUE(SetFavourite(b, z, true).has_value());
    ASSERT_TRUE(AddGroup(b, "home").has_value());
    ASSERT_TRUE(AddText(b, "w", "", std::nullopt).has_value());
    ASSERT_TRUE(Delete(b, v).has_value());
    Upload(a_);
    Upload(b_);

    const std::vector<Packet> from_a(a_.sent.begin() + static_cast<std::ptrdiff_t>(a_shared), a_.sent.end());
    // b uploaded nothing before, so every packet of b is a concurrent one.
    const std::vector<Packet> from_b = b_.sent;
    for (size_t i : order.order(from_a.size())) Deliver(from_a[i], b_);
    for (size_t i : order.order(from_b.size())) Deliver(from_b[i], a_);
    EXPECT_EQ(Clips(a), Clips(b));
    // y (deleted by b, regrouped by a) and v (deleted by both) stay gone, because a tombstone
    // outranks any live version.
    EXPECT_TRUE(Find(a, y).has_value() == false && Find(a, v).has_value() == false);
  }
}

TEST_F(ConvergenceTest, RandomSequencesInSeveralOrders) {
  // Fixed seeds keep each random run repeatable.
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Reset();
    std::mt19937 rng(seed);
    const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    // One device files new text clips by a rule and re-publishes them.
    json::Object config;
    // Each new text clip b receives is filed in "auto" and republished, so merges can themselves
    // create packets.
    config.emplace("captureRules", json::Parse(R"([{"id":"r","enabled":true,"kind":"text","action":"group","group":"auto"}])").value());
    ASSERT_TRUE(b_.vault->UpdateConfig(config).has_value());

    // SetGroup may pick the empty name; AddGroup picks only "a" or "b".
    const std::string names[] = {"", "a", "b"};
    for (int step = 0; step < 60; ++step) {
      Device& self = pick(2) == 0 ? a_ : b_;
      Device& other = &self == &a_ ? b_ : a_;
      Vault& vault = *self.vault;
      std::vector<std::string> ids;
      const State state = vault.Snapshot().value();
      for (const auto& [id, stored] : state.clips()) ids.push_back(id);
      // With no clips the id "none" is used; changes on it may fail, and the switch discards every
      // result, since only the final maps are compared.
      const std::string id = ids.empty() ? "none" : ids[pick(ids.size())];
      // Values 6 and 7 both fall to the default, so a delivery step is twice as likely as any
      // single change.
      switch (pick(8)) {
        case 0: (void)AddText(vault, "text " + std::to_string(step), "", std::nullopt); break;
        case 1: (void)SetFavourite(vault, id, pick(2) == 0); break;
        case 2: (void)SetGroup(vault, id, names[pick(3)]); break;
        case 3: (void)Delete(vault, id); break;
        case 4: (void)AddGroup(vault, names[1 + pick(2)]); break;
        case 5: (void)EnsureGroupsSynced(vault); break;
        default:
          // A few packets of the other device, old ones and duplicates included.
          for (size_t k = 0; k < 3 && !other.sent.empty(); ++k) Deliver(other.sent[pick(other.sent.size())], self);
      }
      Upload(self);
    }
    Settle(a_, b_);
    const std::string settled = Clips(*a_.vault);
    EXPECT_EQ(Clips(*b_.vault), settled);

    // Every packet ever made, applied in other orders (with duplicates) to a
    // device that has seen none of them, gives the same map.
    std::vector<Packet> all = a_.sent;
    all.insert(all.end(), b_.sent.begin(), b_.sent.end());
    for (int shuffle = 0; shuffle < 3; ++shuffle) {
      // Emptying b and restarting its cursor gives a device that has seen none of the packets, its
      // own included.
      ASSERT_TRUE(ResetLibrary(*b_.vault).has_value());
      b_.cursor = 0;
      std::vector<Packet> order = all;
      // A quarter again as many packets, picked at random, are added as duplicates before the
      // shuffle.
      for (size_t k = 0; k < all.size() / 4; ++k) order.push_back(all[pick(all.size())]);
      std::shuffle(order.begin(), order.end(), rng);
      for (const Packet& p : order) Deliver(p, b_);
      EXPECT_EQ(Clips(*b_.vault), settled) << "shuffle " << shuffle;
    }
  }
}

}  // namespace
}  // namespace qb::core
