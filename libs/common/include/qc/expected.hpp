// `qc::expected`: std::expected where the standard library offers it to the compiler in use.
// g++ 12 does; clang 14 (used for the fuzz builds) cannot instantiate libstdc++'s version, so it
// gets the small stand-in below, which offers the subset the project uses.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace qc {
using std::expected;
using std::unexpected;
} // namespace qc
#else
#include <cstdlib>
#include <variant>
namespace qc {

// Marks a value as an error by its type, so that an expected whose T and E are the same, such as
// Result<std::string>, can still tell failure from success.
template <class E> class unexpected {
public:
    explicit unexpected(E e) : e_(std::move(e)) {}
    E& error() & { return e_; }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }

private:
    E e_;
};
template <class E> unexpected(E) -> unexpected<E>;

template <class T, class E> class expected {
public:
    using value_type = T;
    using error_type = E;

    // A default-made object is a success holding T{}, not a failure.
    expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    // The constraints leave copies and unexpected<E> to the other constructors; without them a T
    // constructible from nearly anything could take an error as its value.
    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::remove_cvref_t<U>, expected>)&&(
            !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>)expected(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    // G may differ from E: the stored error is constructed from the G.
    template <class G> expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    // Aborts on a failure, whereas operator* goes straight to std::get, which throws
    // std::bad_variant_access.
    T& value() & { return check(), std::get<0>(v_); }
    const T& value() const& { return check(), std::get<0>(v_); }
    T&& value() && { return check(), std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }
    // Copies the held value; `other` is converted to T only on failure.
    template <class U> T value_or(U&& other) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }
    // Variants compare their index first, so a value "x" and an error "x" are unequal.
    friend bool operator==(const expected& a, const expected& b) { return a.v_ == b.v_; }

private:
    void check() const {
        if (!has_value())
            std::abort();
    }
    // Index 0 is the value and 1 the error; access goes by index because T and E may be the same
    // type.
    std::variant<T, E> v_;
};

// A variant cannot hold void, so success is a flag beside the error.
template <class E> class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;
    template <class G> expected(const unexpected<G>& u) : e_(u.error()), ok_(false) {}
    template <class G> expected(unexpected<G>&& u) : e_(std::move(u).error()), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void operator*() const {}
    void value() const {
        if (!ok_)
            std::abort();
    }
    E& error() & { return e_; }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }

private:
    // Needs a default-constructible E; after success error() returns this empty E without any
    // check.
    E e_{};
    bool ok_ = true;
};

} // namespace qc
#endif

namespace qc {
// Every operation that can fail returns a value or one English error text.
template <class T> using Result = expected<T, std::string>;

// The result converts to Result<T> for any T, so one call serves functions of different return
// types.
inline unexpected<std::string> fail(std::string text) {
    return unexpected<std::string>(std::move(text));
}
} // namespace qc
