/*
 * Tracks confirmation prompts sent to clients and matches the answers to them. open registers a
 * prompt within the bounds and hands it to the caller, who waits on it while answer, from another
 * request, delivers the outcome through state shared with the waiter. An entry leaves the table
 * when it is answered or when its Prompt is destroyed, whichever comes first. The readers at the
 * end turn a client's JSON into an outcome, and accept nothing but an explicit boolean as a
 * confirmation.
 */
#include "mcp/transport/streamable/pending_confirmations.hpp"

#include <openssl/rand.h>

#include <array>
#include <boost/algorithm/hex.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iterator>
#include <utility>

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;

// "confirm-" and 32 hex digits from the secure random source.
std::optional<std::string> drawPromptId() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 on success only; on failure no id is made and open gives no prompt.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  std::string id = "confirm-";
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(id));
  return id;
}

void decrement(std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  const auto it = counts.find(key);
  if (it == counts.end()) return;
  // A key is erased at zero, so the map holds only keys with open prompts and a stored count is at
  // least 1 before the decrement.
  if (--it->second == 0) counts.erase(it);
}

std::size_t countOf(const std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  // Uses find rather than operator[], so asking about an unknown key adds no zero entry.
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

// The prompt keeps a reference to its owner and uses it on destruction, so the owner must outlive
// it. The answer and the timer live in Shared, which posted handlers can hold beyond the prompt's
// life.
PendingConfirmations::Prompt::Prompt(PendingConfirmations& owner, std::string id, asio::any_io_executor executor)
    : owner_(owner), id_(std::move(id)), shared_(std::make_shared<Shared>(std::move(executor))) {}

// Does nothing to the table if answer has already removed the entry, so the counts are not lowered
// twice.
PendingConfirmations::Prompt::~Prompt() { owner_.forget(id_); }

void PendingConfirmations::Prompt::deliver(ConfirmationOutcome outcome) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->answer = outcome;
  }
  // On the prompt's executor: between the waiter's check of the answer and
  // its wait nothing else runs there, so the wake-up is never lost.
  asio::post(shared_->wake.get_executor(), [shared = shared_] { shared->wake.cancel(); });
}

// Waits for an answer, a cancellation or the time limit, to be run on the prompt's executor. An
// empty result means only that `until` has passed: the prompt stays registered and can be waited
// on again with a later time.
asio::awaitable<std::optional<ConfirmationOutcome>> PendingConfirmations::Prompt::waitUntil(
    const Context& ctx, std::chrono::steady_clock::time_point until) {
  // Cancellation may come from another thread, so the flag and the timer are changed in a handler
  // posted to the executor.
  const auto registration = ctx.onCancel([shared = shared_] {
    asio::post(shared->wake.get_executor(), [shared] {
      shared->ended = true;
      shared->wake.cancel();
    });
  });
  for (;;) {
    {
      std::lock_guard lock(shared_->mu);
      // Looked at before cancellation and the time limit, so an answer already delivered wins over
      // both.
      if (shared_->answer) co_return shared_->answer;
    }
    // Asking ctx as well catches a cancellation whose posted handler has not run yet.
    if (shared_->ended || ctx.cancelled()) co_return ConfirmationOutcome::cancelled;
    if (std::chrono::steady_clock::now() >= until) co_return std::nullopt;
    shared_->wake.expires_at(until);
    // Expiry and wake-up both just end the wait; the next round of the loop finds out which it
    // was.
    co_await shared_->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

std::unique_ptr<PendingConfirmations::Prompt> PendingConfirmations::open(const std::string& session,
                                                                         const std::string& client,
                                                                         asio::any_io_executor executor) {
  auto id = drawPromptId();
  if (!id) return nullptr;
  // One lock covers the checks and the insertion, so two concurrent calls cannot both take the
  // last place. With a perSession bound of 2, a session with two open prompts gets nullptr for its
  // third.
  std::lock_guard lock(mu_);
  if (prompts_.size() >= bounds_.total || countOf(perSession_, session) >= bounds_.perSession ||
      countOf(perClient_, client) >= bounds_.perClient || prompts_.count(*id) != 0) {
    return nullptr;
  }
  std::unique_ptr<Prompt> prompt(new Prompt(*this, *id, std::move(executor)));
  // The table holds a plain pointer and the caller owns the prompt; the destructor removes the
  // entry before the object is gone.
  prompts_.emplace(*id, Entry{session, client, prompt.get()});
  ++perSession_[session];
  ++perClient_[client];
  return prompt;
}

bool PendingConfirmations::answer(std::string_view id, std::string_view session, ConfirmationOutcome outcome) {
  std::lock_guard lock(mu_);
  const auto it = prompts_.find(std::string(id));
  // Another session's prompt is treated just like an unknown id.
  if (it == prompts_.end() || it->second.session != session) return false;
  // The pointer is still valid here: a prompt being destroyed must first take mu_ to remove its
  // entry, and this call holds it.
  it->second.prompt->deliver(outcome);
  // Removed at once, so a second answer to the same id returns false and the place is free for a
  // new prompt.
  forgetLocked(it);
  return true;
}

std::size_t PendingConfirmations::size() const {
  std::lock_guard lock(mu_);
  return prompts_.size();
}

void PendingConfirmations::forget(const std::string& id) {
  std::lock_guard lock(mu_);
  const auto it = prompts_.find(id);
  if (it != prompts_.end()) forgetLocked(it);
}

// Needs mu_ held. The entry is erased last because the counts are looked up by the strings it
// holds.
void PendingConfirmations::forgetLocked(std::unordered_map<std::string, Entry>::iterator it) {
  decrement(perSession_, it->second.session);
  decrement(perClient_, it->second.client);
  prompts_.erase(it);
}

// Reads the action first and looks at the content only for "accept". Accepting with the confirm
// field true is confirmed, with false declined; a missing field, or one such as the string "true",
// is invalid.
ConfirmationOutcome readElicitResult(const boost::json::value& result) {
  const auto* fields = result.if_object();
  if (fields == nullptr) return ConfirmationOutcome::invalid;
  const auto* action = fields->if_contains("action");
  if (action == nullptr || !action->is_string()) return ConfirmationOutcome::invalid;
  if (action->get_string() == "decline") return ConfirmationOutcome::declined;
  if (action->get_string() == "cancel") return ConfirmationOutcome::cancelled;
  if (action->get_string() != "accept") return ConfirmationOutcome::invalid;
  const auto* content = fields->if_contains("content");
  if (content == nullptr || !content->is_object()) return ConfirmationOutcome::invalid;
  const auto* confirm = content->get_object().if_contains(kConfirmField);
  if (confirm == nullptr || !confirm->is_bool()) return ConfirmationOutcome::invalid;
  return confirm->get_bool() ? ConfirmationOutcome::confirmed : ConfirmationOutcome::declined;
}

// Fills in what can be read and leaves the rest at PromptResponse's defaults, so an id may come
// back without an outcome from the result.
PromptResponse readPromptResponse(const JsonNode& response) {
  PromptResponse read;
  auto envelope = ObjectReader::of(&response, {}, MessageRules::strict);
  if (!envelope || response.kind != JsonKind::object) return read;
  if (auto id = envelope->find("id", JsonKind::string); id && *id) read.id = (*id)->text;
  // An error member decides the outcome alone: a result beside it is not read.
  if (auto error = envelope->find("error", std::nullopt); error && *error) {
    read.outcome = ConfirmationOutcome::cancelled;
    return read;
  }
  if (auto result = envelope->find("result", std::nullopt); result && *result) {
    // Read whole by the strict rules: a duplicate member anywhere in it fails.
    if (auto generic = toGeneric(**result, MessageRules::strict)) {
      read.outcome = readElicitResult(*generic);
      releaseDeep(*generic);
    }
  }
  return read;
}

}  // namespace orvik::mcp
