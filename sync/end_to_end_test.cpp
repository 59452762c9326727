// Three devices of one account against the real cloud service on loopback:
// sign-in by every path, sync of clips and chunked attachments, revocation
// and convergence of interleaved random changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "base/files.h"
#include "base/testing/program_run.h"
#include "cloud/testing/cloud_process.h"
#include "base/json/loose.h"
#include "base/json/writer.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/export/export.h"
#include "core/model/outbox.h"
#include "core/vault/testing/shared_vault.h"
#include "core/vault/testing/vault_fixture.h"
#include "core/crypto/crypto.h"
#include "base/json/reader.h"
#include "sync/engine.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/pending_snapshot.h"
#include "sync/settings.h"
#include "sync/testing/device.h"
#include "sync/testing/pairing_fixtures.h"

namespace qb::sync {
namespace {

using cloud::testing::CloudProcess;

// The first three are each device's local vault passphrase. kAccountPassword is the account
// password used only by the password sign-in test.
constexpr char kPassA[] = "first device passphrase";
constexpr char kPassB[] = "second device passphrase";
constexpr char kPassC[] = "third device passphrase";
constexpr char kAccountPassword[] = "account password 1";

// A device with the two views the tests compare.
struct Device : testing::Device {
  // Reads from a new snapshot on every call, so the id reflects the vault as it is now.
  std::string id() const { return vault->Snapshot().value().device_id; }
  // The record map of the current snapshot. Tests compare these maps with EXPECT_EQ to show that
  // two devices hold identical clips.
  json::Object Clips() const { return core::testing::StoredRecords(vault->Snapshot().value()); }
};

// One run of the device program on a device's vault, killed as a crash
// would end it as soon as `kill_when` holds (never when it is empty).
struct DeviceRun {
  // Set only when kill_when fired and the process was sent SIGKILL. exit_status then stays -1.
  bool killed = false;
  // The program's exit code after a normal exit, or -1 when it was killed or ended by a signal.
  int exit_status = -1;
};
// Spawns the device program with the device directory and passphrase and polls it every
// millisecond. As soon as kill_when returns true, it sends SIGKILL and waits for the child to be
// reaped before returning.
DeviceRun RunDevice(const Device& d, const char* pass, const std::function<bool()>& kill_when,
                    const std::string& rows_per_save = "") {
  std::vector<std::string> args{d.dir.path(), pass};
  // The optional third argument is passed only when given; the batch test uses "100".
  if (!rows_per_save.empty()) args.push_back(rows_per_save);
  // /dev/null is handed to the child for two of its streams and fd 2 for the third. The parent's
  // descriptor is closed once the spawn returns.
  const int null_fd = ::open("/dev/null", O_RDWR);
  const pid_t pid = qb::testing::SpawnProgram(QB_SYNC_DEVICE_PROGRAM, args, null_fd, null_fd, 2);
  ::close(null_fd);
  DeviceRun run;
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child still runs, so the loop ends on its first
  // nonzero return.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // An empty std::function tests false, so passing nullptr lets the program run to completion.
    if (kill_when && kill_when()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.killed = true;
      return run;
    }
    ::usleep(1000);
  }
  // For example, exit(0) gives 0, while death by SIGKILL or another signal gives -1.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Returns the path's modification time in nanoseconds, or 0 when the stat fails, so a file that
// appears later also counts as changed.
int64_t ModifiedAt(const std::string& path) {
  auto st = LinkStat(path);
  return st ? ModifiedNanos(*st) : 0;
}

// Folds a result into one string ("error: " plus the text, the "state" field, or "" when that
// field is absent), so one ASSERT_EQ covers both success and failure.
std::string StateOf(const Result<json::Object>& r) {
  if (!r) return "error: " + r.error().text();
  auto it = r->find("state");
  return it == r->end() ? "" : qb::str(&it->second);
}

class EndToEndTest : public ::testing::Test {
 protected:
  // The service keeps its data under data_/cloud; the kill tests read its chunk directory there.
  // The ASSERT ends the test before any device connects if the service did not start.
  void SetUp() override {
    service_ = CloudProcess::Start(data_.Join("cloud"));
    ASSERT_NE(service_, nullptr);
    url_ = service_->url();
  }

  // Each call asks the service for a new sign-in code and reads it from the "devCode" field of the
  // answer. On failure it records a non-fatal failure and returns "".
  std::string Code(const std::string& email) {
    auto answer = Engine::RequestCode(ctx_, url_, email);
    EXPECT_TRUE(answer.has_value());
    return answer ? qb::str(answer->Find("devCode")) : "";
  }

  // A failed ASSERT here only returns from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  void Sync(Device& d) {
    const Status s = d.engine->Sync(ctx_);
    ASSERT_TRUE(s) << s.error().text();
  }

  // A connects by code and passphrase (creating the cloud vault), B by
  // automatic sign-in and A's recovery file, C by code and the recovery
  // secret A's connection returned.
  void ConnectThree(const std::string& email) {
    // false marks kPassA as a passphrase rather than a recovery secret. A's connection creates the
    // cloud vault and returns the recovery secret that C uses below.
    const Engine::ConnectResult created = a_.engine->Connect(ctx_, url_, email, Code(email), kPassA, false);
    ASSERT_TRUE(created.status) << created.status.error().text();
    ASSERT_FALSE(created.recovery.empty());

    // The cloud vault already exists and B holds no keys for it, so automatic sign-in stops at
    // vaultPasswordRequired.
    ASSERT_EQ(StateOf(b_.engine->AutoConnect(ctx_, url_, email, Code(email), kPassB)), "vaultPasswordRequired");
    // The recovery file is exported under A's passphrase. ValidateRecovery must report A's vault
    // id before B imports the file under its own passphrase kPassB.
    const std::string recovery_file = a_.vault->ExportRecovery(kPassA).value();
    ASSERT_EQ(b_.engine->ValidateRecovery(recovery_file).value().at("vaultId").as_string(),
              a_.vault->Envelope().value().vault_id);
    ASSERT_EQ(StateOf(b_.engine->ImportRecovery(ctx_, recovery_file, kPassB)), "connected");

    // true marks the recovery secret as the credential. Joining an existing vault returns no new
    // recovery secret.
    const Engine::ConnectResult joined = c_.engine->Connect(ctx_, url_, email, Code(email), created.recovery, true);
    ASSERT_TRUE(joined.status) << joined.status.error().text();
    EXPECT_TRUE(joined.recovery.empty());
  }

  // Shared by every call in a fixture. gtest builds a new fixture, service and set of three
  // devices for each test.
  Context ctx_ = Context::Background();
  cloud::testing::TempDir data_;
  std::unique_ptr<CloudProcess> service_;
  std::string url_;
  Device a_, b_, c_;
};

TEST_F(EndToEndTest, ThreeDevicesShareClipsAndAttachments) {
  ASSERT_NO_FATAL_FAILURE(ConnectThree("ann@example.org"));

  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    texts.push_back(qb::str(core::AddText(*a_.vault, "note " + std::to_string(i), "", std::nullopt).value().Find("id")));
  }
  // 9 << 20 is 9,437,184 bytes of pattern 7. The import must split it into three parts, and B's
  // export must later reproduce it byte for byte.
  const std::string content = core::testing::Pattern(9 << 20, 7);
  const std::string source = a_.dir.Join("big.bin");
  core::testing::WriteFile(source, content);
  const json::Value file = core::ImportFile(*a_.vault, ctx_, source, std::nullopt).value();
  const std::string file_id = qb::str(file.Find("id"));
  ASSERT_EQ(qb::objects(file.Find("parts")).size(), 3u);
  ASSERT_NO_FATAL_FAILURE(Sync(a_));
  // A successful cycle leaves kStatusSaved and a positive LastSuccess value.
  EXPECT_EQ(a_.engine->StatusText(), kStatusSaved);
  EXPECT_GT(a_.engine->LastSuccess(), 0);

  ASSERT_NO_FATAL_FAILURE(Sync(b_));
  // Four clips: the three notes and the imported file.
  EXPECT_EQ(core::List(*b_.vault, "", "", "", false).value().size(), 4u);
  // A sync brings the file's clip but not its parts; DownloadAssets has to fetch them before
  // Export can rebuild the bytes.
  EXPECT_FALSE(core::LocalAssetsAvailable(*b_.vault, file_id).value());
  const Status downloaded = b_.engine->DownloadAssets(ctx_, file_id);
  ASSERT_TRUE(downloaded) << downloaded.error().text();
  const std::string target = b_.dir.Join("exported.bin");
  ASSERT_TRUE(core::Export(*b_.vault, ctx_, file_id, target));
  EXPECT_EQ(core::testing::ReadFile(target), content);

  // B deletes note 0 and favourites note 1. B syncs first to upload the changes, then A syncs to
  // receive them.
  ASSERT_TRUE(core::Delete(*b_.vault, texts[0]));
  ASSERT_TRUE(core::SetFavourite(*b_.vault, texts[1], true));
  ASSERT_NO_FATAL_FAILURE(Sync(b_));
  ASSERT_NO_FATAL_FAILURE(Sync(a_));
  EXPECT_FALSE(core::Find(*a_.vault, texts[0]).has_value());
  // The final true lists only favourites, so exactly note 1 must appear.
  const auto favourites = core::List(*a_.vault, "", "", "", true).value();
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(qb::str(favourites[0].Find("id")), texts[1]);

  // The device list names all three, decrypted, and fills the directory.
  const auto devices = a_.engine->Devices(ctx_);
  ASSERT_TRUE(devices) << devices.error().text();
  EXPECT_EQ(devices->size(), 3u);
  // Listing devices also stores a deviceDirectory in A's config, keyed by device id, with one
  // entry per device.
  const core::State state = a_.vault->Snapshot().value();
  const json::Value* directory = state.config().Find("deviceDirectory");
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->as_object().size(), 3u);
  EXPECT_NE(directory->Find(c_.id()), nullptr);
}

TEST_F(EndToEndTest, ARevokedDeviceLosesItsSession) {
  ASSERT_NO_FATAL_FAILURE(ConnectThree("bob@example.org"));
  // A device cannot revoke itself. A wrong passphrase fails too, and neither attempt stops the
  // valid revocation that follows.
  EXPECT_EQ(a_.engine->Revoke(ctx_, a_.id(), kPassA).error().text(), kRevokeSelf);
  EXPECT_FALSE(a_.engine->Revoke(ctx_, c_.id(), "wrong passphrase here"));
  const Status revoked = a_.engine->Revoke(ctx_, c_.id(), kPassA);
  ASSERT_TRUE(revoked) << revoked.error().text();
  const Status s = c_.engine->Sync(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(c_.engine->StatusText(), kStatusUnauthorized);
  // After the unauthorized sync, the token key stays in C's config with a null value; the other
  // devices keep syncing, as B shows.
  EXPECT_EQ(c_.vault->Snapshot().value().config().Find("token")->is_null(), true);
  ASSERT_NO_FATAL_FAILURE(Sync(b_));
}

TEST_F(EndToEndTest, InterleavedRandomChangesConverge) {
  ASSERT_NO_FATAL_FAILURE(ConnectThree("cid@example.org"));
  Device* devices[] = {&a_, &b_, &c_};
  // The devices keep their clips from one seed to the next, so each seed works on top of the
  // previous seed's result. SCOPED_TRACE labels any failure with its seed.
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    for (int step = 0; step < 24; ++step) {
      // With a fixed seed the choices depend only on that seed and the current clips, so a failing
      // sequence repeats. An empty list consumes no random draw for the target.
      Device& d = *devices[rng() % 3];
      const auto live = core::List(*d.vault, "", "", "", false).value();
      const std::string some = live.empty() ? "" : qb::str(live[rng() % live.size()].Find("id"));
      // 0 adds a text, 1 favourites a random live clip, 2 deletes one, and 3 syncs the chosen
      // device. Steps 1 and 2 do nothing when the device has no clips.
      switch (rng() % 4) {
        case 0:
          ASSERT_TRUE(core::AddText(*d.vault, "seed " + std::to_string(seed) + " step " + std::to_string(step), "",
                                       std::nullopt));
          break;
        case 1:
          if (!some.empty()) ASSERT_TRUE(core::Favourite(*d.vault, some));
          break;
        case 2:
          if (!some.empty()) ASSERT_TRUE(core::Delete(*d.vault, some));
          break;
        default:
          ASSERT_NO_FATAL_FAILURE(Sync(d));
      }
    }
    // Two rounds are enough: in round one each change reaches the service, and C already receives
    // A's and B's; in round two A receives B's and C's, and B receives C's.
    for (int round = 0; round < 2; ++round) {
      for (Device* d : devices) ASSERT_NO_FATAL_FAILURE(Sync(*d));
    }
    EXPECT_EQ(a_.Clips(), b_.Clips());
    EXPECT_EQ(a_.Clips(), c_.Clips());
  }
}

// A device process killed in the middle of its upload, and another in the
// middle of its download: after a restart the next cycle completes, nothing
// queued is lost and both devices hold the same clips.
TEST_F(EndToEndTest, AKilledDeviceResumesWhereItStopped) {
  ASSERT_NO_FATAL_FAILURE(ConnectThree("gus@example.org"));
  // The account id names the service's chunk directory data_/cloud/chunks/<account>. The kill
  // condition watches that directory.
  const std::string account = SyncSettings::FromConfig(a_.vault->Snapshot().value().config()).value().account_id;
  // A queues 150 texts and a 20 << 20 = 20,971,520-byte file. The clips are captured before any
  // upload as the state that must survive.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(core::AddText(*a_.vault, "queued " + std::to_string(i), "", std::nullopt));
  const std::string source = a_.dir.Join("large.bin");
  core::testing::WriteFile(source, core::testing::Pattern(20 << 20, 3));
  ASSERT_TRUE(core::ImportFile(*a_.vault, ctx_, source, std::nullopt));
  const json::Object expected = a_.Clips();
  // A's vault stays locked while the device program works on its directory. It is unlocked with
  // kPassA only after both runs, to read the result.
  a_.vault->Lock();

  const std::string chunks = data_.Join("cloud") + "/chunks/" + account;
  // Kills the upload once any chunk appears. ListDir fails, and so returns false, until the
  // directory exists.
  const DeviceRun upload = RunDevice(a_, kPassA, [&] {
    auto names = ListDir(chunks);
    return names && !names->empty();
  });
  EXPECT_TRUE(upload.killed);
  // An unkilled second run must exit 0 with the outbox empty and the clips unchanged.
  EXPECT_EQ(RunDevice(a_, kPassA, nullptr).exit_status, 0);
  ASSERT_TRUE(a_.vault->Unlock(kPassA, false));
  EXPECT_TRUE(a_.vault->Pending().value().empty());
  EXPECT_EQ(a_.Clips(), expected);

  b_.vault->Lock();
  const std::string vault_file = b_.dir.Join(core::kVaultFileName);
  // The vault file's time before the run. A change in it means the download has saved once, and
  // the program is killed at that point.
  const int64_t before = ModifiedAt(vault_file);
  const DeviceRun download = RunDevice(b_, kPassB, [&] { return ModifiedAt(vault_file) != before; });
  EXPECT_TRUE(download.killed);
  EXPECT_EQ(RunDevice(b_, kPassB, nullptr).exit_status, 0);
  ASSERT_TRUE(b_.vault->Unlock(kPassB, false));
  EXPECT_EQ(b_.Clips(), a_.Clips());
}

// A joining device killed after the first save of its download, with the
// download saved in batches of a page: its vault opens holding a prefix of
// the log with that prefix's cursor, and the next cycle resumes from there.
TEST_F(EndToEndTest, ADownloadKilledBetweenBatchesResumesFromItsSavedCursor) {
  // 600 clips are stored directly in A's state with ids clip-0000 to clip-0599, versions 1 to 600
  // and created values rising by one from a fixed base, then uploaded by one sync.
  ASSERT_NO_FATAL_FAILURE(ConnectThree("ida@example.org"));
  constexpr int kClips = 600;
  ASSERT_TRUE(a_.vault->mutate([](core::State& state, const core::VaultScope& scope) -> Status {
    for (int i = 0; i < kClips; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "clip-%04d", i);
      RETURN_IF_ERROR(core::store(state, scope.keys, "upsert",
                                  json::Object{{"id", id},
                                               {"type", "text"},
                                               {"text", std::string("logged ") + id},
                                               {"created", int64_t{1765000000000} + i},
                                               {"version", int64_t{i + 1}},
                                               {"author", state.device_id},
                                               {"sourceDevice", state.device_id}}));
    }
    return {};
  }));
  // Not wrapped in ASSERT_NO_FATAL_FAILURE, so a failed sync here does not stop the test.
  Sync(a_);
  b_.vault->Lock();

  const std::string vault_file = b_.dir.Join(core::kVaultFileName);
  const int64_t before = ModifiedAt(vault_file);
  // "100" is passed as the program's third argument. The run is killed at the first change of B's
  // vault file.
  const DeviceRun download = RunDevice(b_, kPassB, [&] { return ModifiedAt(vault_file) != before; }, "100");
  ASSERT_TRUE(download.killed);
  ASSERT_TRUE(b_.vault->Unlock(kPassB, false));
  const json::Object saved = b_.Clips();
  size_t prefix = 0;
  // Counts consecutive ids from clip-0000 up to the first one missing. Since saved.size() must
  // equal that count, the saved clips form exactly a prefix with no gaps.
  for (; prefix < kClips; ++prefix) {
    char id[16];
    std::snprintf(id, sizeof id, "clip-%04zu", prefix);
    if (!saved.contains(id)) break;
  }
  // The first save must hold some clips but not all 600.
  EXPECT_GT(prefix, 0u);
  EXPECT_LT(prefix, static_cast<size_t>(kClips));
  EXPECT_EQ(saved.size(), prefix);
  // Locked again before the restarted program completes the download from the saved state.
  b_.vault->Lock();

  EXPECT_EQ(RunDevice(b_, kPassB, nullptr).exit_status, 0);
  ASSERT_TRUE(b_.vault->Unlock(kPassB, false));
  EXPECT_EQ(b_.Clips(), a_.Clips());
}

TEST_F(EndToEndTest, AccountPasswordOpensTheCloudVault) {
  // A fresh device signing in with a password uploads an envelope that the
  // account password opens, so a second fresh device needs nothing else.
  Device d, e;
  const std::string email = "dee@example.org";
  // d and e are new devices outside the fixture. A code plus the account password connects d, and
  // the result carries no "recovery" field.
  auto first = d.engine->PasswordConnect(ctx_, url_, email, Code(email), kAccountPassword, kPassA);
  ASSERT_EQ(StateOf(first), "connected");
  EXPECT_EQ(first->count("recovery"), 0u);
  // e gives no code, only the account password and its own passphrase, and opens the same vault as
  // d.
  EXPECT_EQ(StateOf(e.engine->PasswordConnect(ctx_, url_, email, "", kAccountPassword, kPassB)), "connected");
  EXPECT_EQ(e.vault->Envelope().value().vault_id, d.vault->Envelope().value().vault_id);

  // A vault connected by passphrase gets its cloud envelope re-wrapped when
  // the account password is first given on a matching device.
  ASSERT_NO_FATAL_FAILURE(ConnectThree("eve@example.org"));
  Device f;
  // Before A gives the account password, a password-only sign-in for this passphrase-made vault
  // fails with the service's error text, compared verbatim.
  EXPECT_EQ(StateOf(f.engine->PasswordConnect(ctx_, url_, "eve@example.org", "", kAccountPassword, kPassC)),
            "error: " + std::string("邮箱或密码不正确；未设置密码时可使用验证码登录"));
  // A, already connected, signs in with a code and the account password. After that, f's identical
  // password-only sign-in succeeds.
  EXPECT_EQ(StateOf(a_.engine->PasswordConnect(ctx_, url_, "eve@example.org", Code("eve@example.org"),
                                               kAccountPassword, kPassA)),
            "connected");
  EXPECT_EQ(StateOf(f.engine->PasswordConnect(ctx_, url_, "eve@example.org", "", kAccountPassword, kPassC)),
            "connected");
}

TEST_F(EndToEndTest, DisconnectAndAccountDeletionEndTheSession) {
  ASSERT_NO_FATAL_FAILURE(ConnectThree("fay@example.org"));
  // After disconnecting, the status reads signed out and any sync is refused with kConnectFirst.
  ASSERT_TRUE(b_.engine->Disconnect(ctx_));
  EXPECT_EQ(b_.engine->StatusText(), kStatusSignedOut);
  EXPECT_EQ(b_.engine->Sync(ctx_).error().text(), kConnectFirst);

  // An unconfirmed request fails without contacting the service. The confirmed one returns a
  // receipt that is stored in config under accountDeletionRequest, compared here as marshalled
  // JSON.
  EXPECT_EQ(a_.engine->RequestAccountDeletion(ctx_, false).error().text(), kConfirmDeletion);
  const auto receipt = a_.engine->RequestAccountDeletion(ctx_, true);
  ASSERT_TRUE(receipt) << receipt.error().text();
  EXPECT_EQ(a_.engine->StatusText(), kStatusDeletionRequested);
  EXPECT_EQ(json::Marshal(*a_.vault->Snapshot().value().config().Find("accountDeletionRequest")).value(),
            json::Marshal(qb::clone(*receipt).value()).value());
}

// The pairing request of a "pairing" result.
PairRequest PairingOf(const Result<json::Object>& r) {
  // Any error or missing "pairing" field yields a default PairRequest after a non-fatal failure.
  // Otherwise the field is marshalled and parsed back before PairRequest::FromJson reads it.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  if (!r || r->count("pairing") == 0) return {};
  auto request = PairRequest::FromJson(json::Parse(json::Marshal(r->at("pairing")).value()).value());
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().text());
  return request.value_or(PairRequest());
}

class PairingEndToEndTest : public EndToEndTest {
 protected:
  // A creates the cloud vault and syncs a clip; B signs in on its own and
  // stops at "vaultPasswordRequired".
  void SignInBoth(const std::string& email) {
    // The same passphrase sign-in as ConnectThree, plus one clip synced from A whose id is kept in
    // clip_ for ExpectSameVault.
    const Engine::ConnectResult created = a_.engine->Connect(ctx_, url_, email, Code(email), kPassA, false);
    ASSERT_TRUE(created.status) << created.status.error().text();
    clip_ = qb::str(core::AddText(*a_.vault, "made on the first device", "", std::nullopt).value().Find("id"));
    ASSERT_NO_FATAL_FAILURE(Sync(a_));
    ASSERT_EQ(StateOf(b_.engine->AutoConnect(ctx_, url_, email, Code(email), kPassB)), "vaultPasswordRequired");
  }
  // B holds A's vault: same id and keys, A's clip.
  void ExpectSameVault(core::Vault& b, const char* pass) {
    // Both vaults are opened with their own passphrases. Their vault ids, root public keys, keys
    // and root secrets must match, and B must hold A's clip.
    const core::Access mine = a_.vault->Access(kPassA).value();
    const core::Access theirs = b.Access(pass).value();
    EXPECT_EQ(theirs.envelope.vault_id, mine.envelope.vault_id);
    EXPECT_EQ(theirs.secrets.root_public, mine.secrets.root_public);
    EXPECT_TRUE(theirs.secrets.key == mine.secrets.key);
    EXPECT_TRUE(theirs.secrets.root_secret == mine.secrets.root_secret);
    EXPECT_TRUE(core::Find(b, clip_).has_value());
  }

  std::string clip_;
};

TEST_F(PairingEndToEndTest, ApprovedByCodeTheNewDeviceJoinsTheVault) {
  ASSERT_NO_FATAL_FAILURE(SignInBoth("pia@example.org"));
  const PairRequest request = PairingOf(b_.engine->RenewPairing(ctx_));
  // A request carries a 12-character code and a 16-character fingerprint. Before approval,
  // CompletePairing keeps answering "pairing".
  ASSERT_EQ(request.code.size(), 12u);
  ASSERT_EQ(request.fingerprint.size(), 16u);
  EXPECT_EQ(StateOf(b_.engine->CompletePairing(ctx_, kPassB)), "pairing");

  const std::string typed_code = testing::TypedPairingCode(request.code);
  // Inspecting by the typed code shows the fingerprint and the device info B registered.
  const auto seen = a_.engine->InspectPairing(ctx_, typed_code);
  ASSERT_TRUE(seen) << seen.error().text();
  EXPECT_EQ(seen->fingerprint, request.fingerprint);
  EXPECT_EQ(seen->device_info, b_.engine->deviceInfo());
  // Refusals leave the request waiting.
  EXPECT_EQ(a_.engine->ApprovePairing(ctx_, typed_code, kPassA, testing::TypedPairingCode(request.fingerprint)).error().text(),
            kFingerprintNotConfirmed);
  // Both refusals, the typed form of the fingerprint and a wrong passphrase, leave B still
  // pairing. Approval then succeeds with the raw fingerprint.
  EXPECT_FALSE(a_.engine->ApprovePairing(ctx_, request.code, "not the passphrase", request.fingerprint));
  EXPECT_EQ(StateOf(b_.engine->CompletePairing(ctx_, kPassB)), "pairing");

  const Status approved = a_.engine->ApprovePairing(ctx_, typed_code, kPassA, request.fingerprint);
  ASSERT_TRUE(approved) << approved.error().text();
  // After approval B connects and holds no pending pairing.
  EXPECT_EQ(StateOf(b_.engine->CompletePairing(ctx_, kPassB)), "connected");
  EXPECT_TRUE(b_.engine->PendingPairing().is_null());
  ExpectSameVault(*b_.vault, kPassB);
  // B is an enrolled device now: its changes reach A.
  ASSERT_TRUE(core::AddText(*b_.vault, "made on the paired device", "", std::nullopt));
  ASSERT_NO_FATAL_FAILURE(Sync(b_));
  ASSERT_NO_FATAL_FAILURE(Sync(a_));
  EXPECT_EQ(a_.Clips(), b_.Clips());
}

TEST_F(PairingEndToEndTest, ARestartedDeviceCompletesAPairingApprovedByQR) {
  ASSERT_NO_FATAL_FAILURE(SignInBoth("quin@example.org"));
  const PairRequest request = PairingOf(b_.engine->RenewPairing(ctx_));
  // A random key exports B's pending sign-in. Restoring it later needs that same key: a different
  // random key is refused.
  const std::string device_key = std::string(PendingSessionKey::Random().value().ExportBase64());
  const std::string exported = b_.engine->ExportPendingSession(device_key).value();

  // The core ends; a new one over the same directory takes the sign-in back.
  b_.engine.reset();
  b_.vault = core::Vault::NewVault(b_.dir.path());
  b_.engine = std::make_unique<Engine>(*b_.vault);
  EXPECT_FALSE(b_.engine->RestorePendingSession(exported, std::string(PendingSessionKey::Random().value().ExportBase64())));
  ASSERT_TRUE(b_.engine->RestorePendingSession(exported, device_key));
  // The restored pairing shows the same QR code as the original request, and A can approve it from
  // that code alone.
  EXPECT_EQ(qb::str(json::Parse(json::Marshal(b_.engine->PendingPairing()).value())->Find("qrCode")), request.qr_code);

  const Status approved = a_.engine->ApprovePairingQR(ctx_, request.qr_code, kPassA);
  ASSERT_TRUE(approved) << approved.error().text();
  EXPECT_EQ(StateOf(b_.engine->CompletePairing(ctx_, kPassB)), "connected");
  ExpectSameVault(*b_.vault, kPassB);
}

TEST_F(PairingEndToEndTest, AWebRequestReceivesNoRootSecret) {
  const std::string email = "rue@example.org";
  ASSERT_NO_FATAL_FAILURE(SignInBoth(email));
  // A browser client of the account asks with a key of its own.
  API web = API::NewAPI(url_).value();
  json::Value login;
  const json::Value verify(json::Object{{"code", Code(email)}, {"email", email}});
  ASSERT_TRUE(web.call(ctx_, "POST", "/auth/verify", "", &verify, &login));
  const std::string token = qb::str(login.Find("token"));
  const PairingKey& key = testing::SharedPairingKey();
  const json::Value start(json::Object{{"publicKey", key.PublicKey().value()}, {"kind", "web"}});
  PairRequest request;
  ASSERT_TRUE(web.call(ctx_, "POST", "/pairing/start", token, &start, &request));
  FillPairingFields(request);

  // A approves by the raw code and fingerprint. The result is polled by request id and must be
  // approved.
  ASSERT_TRUE(a_.engine->ApprovePairing(ctx_, request.code, kPassA, request.fingerprint));
  PairRequest result;
  ASSERT_TRUE(web.call(ctx_, "GET", "/pairing/result?id=" + request.id, token, nullptr, &result));
  ASSERT_EQ(result.status, "approved");
  // The payload is opened with the client's key and the request id. It must carry A's vault key,
  // no rootSecret, and an envelope object with exactly two fields.
  const SecretBytes plain = OpenPairText(key, request.id, result.payload).value();
  const json::Value material = json::Parse(std::string(plain.begin(), plain.end())).value();
  const core::Access mine = a_.vault->Access(kPassA).value();
  EXPECT_EQ(qb::str(material.Find("key")), mine.secrets.key.ExportBase64());
  EXPECT_EQ(material.Find("rootSecret"), nullptr);
  EXPECT_EQ(material.Find("envelope")->as_object().size(), 2u);
}

}  // namespace
}  // namespace qb::sync
