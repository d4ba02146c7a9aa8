#pragma once
// One call from a part of domora into another part that the program wires
// at start. A hook left unset never does nothing quietly: calling it adds
// "not available in this build: <what>" to the results window, once per
// call, and a hook that returns a value returns a value-initialised one
// (false, "", nothing), which every caller takes as "nothing happened".
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace domora {

// The results line of an action this build does not have.
void notAvailable(std::string_view what);

template <class Signature>
class Hook;

template <class R, class... Args>
class Hook<R(Args...)> {
    template <class F>
    static constexpr bool callable =
        !std::is_same_v<std::remove_cvref_t<F>, Hook> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>;

public:
    using result_type = R;

    // An unset hook; `what` names it to the user: the words they clicked,
    // or the action's plain name. It must outlive the hook (a literal).
    Hook(const char* what = "") noexcept : what_(what) {}
    template <class F>
    requires callable<F> Hook(F&& f) : fn_(std::forward<F>(f)) {}
    // Setting a hook keeps its name.
    template <class F>
    requires callable<F> Hook& operator=(F&& f) {
        fn_ = std::forward<F>(f);
        return *this;
    }

    explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
    const char* what() const noexcept { return what_; }

    R operator()(Args... args) const {
        if (fn_) return fn_(std::forward<Args>(args)...);
        notAvailable(what_);
        if constexpr (!std::is_void_v<R>) return R{};
    }

private:
    std::function<R(Args...)> fn_;
    const char* what_ = "";
};

} // namespace domora
