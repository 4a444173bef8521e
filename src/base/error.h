#pragma once
// Errors are values: every fallible operation returns Result<T>, and TRY
// unwraps one or hands its error back to the caller.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tolvar::base {

// Lets a caller tell typed errors apart (OpenError::NeedsNewerApp,
// std::errc::permission_denied …) without a class hierarchy: the kind is
// the address of a per-enum tag plus the enumerator's value.
class ErrorKind {
 public:
  constexpr ErrorKind() = default;

  template <class E>
    requires std::is_enum_v<E>
  static constexpr ErrorKind of(E e) {
    return ErrorKind(&tag<E>, static_cast<long>(e));
  }

  template <class E>
  constexpr bool is_a() const { return domain_ == &tag<E>; }

  template <class E>
  constexpr std::optional<E> as() const {
    if (!is_a<E>()) return std::nullopt;
    return static_cast<E>(code_);
  }

  constexpr bool empty() const { return domain_ == nullptr; }
  friend constexpr bool operator==(const ErrorKind&, const ErrorKind&) = default;

 private:
  template <class E>
  static inline const char tag = 0;

  constexpr ErrorKind(const void* domain, long code) : domain_(domain), code_(code) {}

  const void* domain_ = nullptr;
  long code_ = 0;
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(ErrorKind kind, std::string text) : text_(std::move(text)), kind_(kind) {}

  template <class E>
    requires std::is_enum_v<E>
  Error(E kind, std::string text) : Error(ErrorKind::of(kind), std::move(text)) {}

  // A new error that says what was being done, with this one as its source.
  Error context(std::string text) const& {
    Error outer(std::move(text));
    outer.source_ = std::make_shared<const Error>(*this);
    return outer;
  }

  const std::string& text() const { return text_; }
  const Error* source() const { return source_.get(); }
  ErrorKind kind() const { return kind_; }

  // The kind of this error or of the first cause in its chain that has one.
  template <class E>
  std::optional<E> find_kind() const {
    for (const Error* e = this; e != nullptr; e = e->source()) {
      if (auto k = e->kind_.as<E>()) return k;
    }
    return std::nullopt;
  }

  template <class E>
    requires std::is_enum_v<E>
  bool is(E value) const { return find_kind<E>() == value; }

  // The text followed by each cause, each after ": ".
  std::string chain() const;

 private:
  std::string text_;
  ErrorKind kind_;
  std::shared_ptr<const Error> source_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

template <class E>
  requires std::is_enum_v<E>
std::unexpected<Error> fail(E kind, std::string text) {
  return std::unexpected(Error(kind, std::move(text)));
}

// An Error from an std::error_code, keeping the errc as its kind where it maps.
Error from_error_code(const std::error_code& ec, std::string_view what = {});

}  // namespace tolvar::base

// Unwraps a Result or returns its error from the enclosing function. Reads as
// the value of the expression, so happy paths run straight down the page.
#define TRY(expr)                                                    \
  ({                                                                 \
    auto&& tolvar_try_result_ = (expr);                              \
    if (!tolvar_try_result_) [[unlikely]]                            \
      return ::std::unexpected(std::move(tolvar_try_result_).error()); \
    std::move(tolvar_try_result_).value();                           \
  })
