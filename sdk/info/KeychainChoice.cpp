#include "sdk/info/KeychainChoice.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/worker.h"

namespace kelo {

namespace {

using platform::Keychain;
using platform::KeychainStore;

struct Decision {
  KeychainStore store = KeychainStore::Files;
  bool answered = false;  // the Secret Service answered: its items are worth loading
  std::vector<std::string> lines;
};

// Waits on D-Bus unless the settings force files.
Decision decide(const std::string& backend) {
  if (backend == "file") return {KeychainStore::Files, false, {"钥匙串: 文件存储 (keychain_backend = file)"}};
  const bool answers = Keychain::secretServiceAnswers();
  if (!answers && backend != "secret_service")
    return {KeychainStore::Files, false, {"钥匙串: 文件存储 (会话总线上没有 Secret Service)"}};
  // Forced without an answer: the items are not written anywhere else.
  if (!answers)
    return {KeychainStore::SecretService, false,
            {"钥匙串: Secret Service (keychain_backend = secret_service,但会话总线上没有应答)"}};
  Decision decision{KeychainStore::SecretService, true, {"钥匙串: Secret Service (默认集合)"}};
  auto moved = Keychain::moveFileItemsToSecretService();
  decision.lines.insert(decision.lines.end(), moved.lines.begin(), moved.lines.end());
  if (moved.moved + moved.kept > 0)
    decision.lines.push_back("钥匙串文件项移入 Secret Service: " + std::to_string(moved.moved) +
                            " 项, 留在文件中: " + std::to_string(moved.kept) + " 项");
  return decision;
}

}  // namespace

// One choice: made once, by the worker or by the SDK thread, whichever
// begins it first.
struct KeychainChoice::Attempt {
  enum class Stage { Waiting, Running, Made };

  explicit Attempt(std::string backendSetting) : backend(std::move(backendSetting)) {}

  // Makes the choice unless it is begun already; false then.
  bool run() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stage != Stage::Waiting) return false;
      stage = Stage::Running;
    }
    Decision made = decide(backend);
    std::lock_guard<std::mutex> lock(mutex);
    decision = std::move(made);
    stage = Stage::Made;
    madeSignal.notify_all();
    return true;
  }

  // The decision, making the choice here or waiting for the worker making it.
  const Decision& made() {
    run();
    std::unique_lock<std::mutex> lock(mutex);
    madeSignal.wait(lock, [this] { return stage == Stage::Made; });
    return decision;
  }

  const std::string backend;
  // The choice that takes it; cleared on the SDK thread when that choice goes
  // or starts another.
  KeychainChoice* owner = nullptr;
  std::mutex mutex;
  std::condition_variable madeSignal;
  Stage stage = Stage::Waiting;
  Decision decision;
};

KeychainChoice::KeychainChoice(KeychainStore store) : store_(store) {
  if (store_ == KeychainStore::SecretService) Keychain::reloadSecretService();
}

KeychainChoice::~KeychainChoice() {
  if (attempt_) attempt_->owner = nullptr;
}

void KeychainChoice::choose(const Settings& settings) {
  if (attempt_) attempt_->owner = nullptr;
  auto attempt = std::make_shared<Attempt>(settings.keychainBackend);
  attempt->owner = this;
  attempt_ = attempt;
  if (settings.keychainBackend == "file") {
    take(attempt);
    return;
  }
  // The worker holds the attempt, not the choice: a choice gone or started
  // anew meanwhile leaves it to no one.
  platform::runInBackground([attempt] { attempt->run(); },
                            [attempt] {
                              if (attempt->owner) attempt->owner->take(attempt);
                            });
}

platform::Keychain KeychainChoice::keychain() {
  if (attempt_) take(attempt_);
  return Keychain(store_);
}

// By value: `attempt` may be attempt_ itself, which is let go below.
void KeychainChoice::take(std::shared_ptr<Attempt> attempt) {
  const Decision& decision = attempt->made();
  attempt->owner = nullptr;
  attempt_.reset();
  store_ = decision.store;
  for (const auto& line : decision.lines) platform::NSLog(line);
  if (store_ == KeychainStore::SecretService) Keychain::reloadSecretService();
}

}  // namespace kelo
