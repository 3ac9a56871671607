// Answer handles: every call of the page is answered exactly once.

#include "app/app.hpp"

namespace corvane {

namespace {

// Forwards each answer to one of the two callbacks it owns; it keeps no once-only guard itself,
// since CommandAnswer gives that.
class CallbackResponder final : public Responder {
public:
    CallbackResponder(std::function<void(std::string)> on_resolve, std::function<void(std::string)> on_reject)
        : on_resolve_(std::move(on_resolve)), on_reject_(std::move(on_reject)) {}
    void resolve(std::string json) override { on_resolve_(std::move(json)); }
    void reject(std::string json) override { on_reject_(std::move(json)); }

private:
    std::function<void(std::string)> on_resolve_;
    std::function<void(std::string)> on_reject_;
};

}  // namespace

std::unique_ptr<Responder> make_responder(std::function<void(std::string)> on_resolve,
                                          std::function<void(std::string)> on_reject) {
    return std::make_unique<CallbackResponder>(std::move(on_resolve), std::move(on_reject));
}

void CommandAnswer::resolve(std::string json) {
    // Moving responder_ out empties the member before the call, so answered() becomes true and
    // every later resolve or reject finds null and does nothing; the responder is destroyed when
    // the statement ends.
    if (auto responder = std::move(responder_)) responder->resolve(std::move(json));
}

void CommandAnswer::reject(std::string json) {
    if (auto responder = std::move(responder_)) responder->reject(std::move(json));
}

void CommandAnswer::reject_with_message(std::string_view message) {
    // The message is quoted and escaped by json_string, so a message `a"b` is sent as the JSON
    // string "a\"b".
    reject(json_string(message));
}

}  // namespace corvane
