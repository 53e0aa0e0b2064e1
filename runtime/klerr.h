// Result codes of the runtime and everything above it: 0 is success, anything else an
// error number that travels up the call chain unchanged (41xx file layer, 47xx settings,
// 48xx memory, 1001-1098 server, 1000-1600 transport ...).
//
// KLErr is [[nodiscard]]: dropping a result is a compiler warning (an error in the debug
// preset). Write (void)Call() where a result is deliberately ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

class [[nodiscard]] KLErr {
 public:
  constexpr KLErr() = default;
  constexpr KLErr(int32_t code) : code_(code) {}  // NOLINT: codes convert both ways
  constexpr operator int32_t() const { return code_; }
  constexpr int32_t code() const { return code_; }
  constexpr bool ok() const { return code_ == 0; }

 private:
  int32_t code_ = 0;
};

inline constexpr int32_t kNoErr = 0;

// A value or an error code. Holding an error of 0 is not allowed: use the value.
template <class T>
class [[nodiscard]] KLResult {
 public:
  KLResult(const T& value) : value_(value) {}        // NOLINT
  KLResult(T&& value) : value_(std::move(value)) {}  // NOLINT
  KLResult(KLErr err) : err_(err.code() ? err.code() : -1) {}  // NOLINT

  bool ok() const { return err_ == 0; }
  KLErr err() const { return err_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T value_or(T fallback) const { return ok() ? *value_ : fallback; }

 private:
  std::optional<T> value_;
  int32_t err_ = 0;
};

// Returns the code of `expr` from the enclosing function when it is not 0.
#define KL_TRY(expr)                                        \
  do {                                                      \
    const KLErr kl_try_err_ = (expr);                       \
    if (kl_try_err_.code() != 0) return kl_try_err_;        \
  } while (0)

#define KL_CONCAT_INNER_(a, b) a##b
#define KL_CONCAT_(a, b) KL_CONCAT_INNER_(a, b)
// Declares `decl` from the value of a KLResult, or returns its error.
//   KL_TRY_ASSIGN(auto file, OpenThing(name));
#define KL_TRY_ASSIGN(decl, expr) KL_TRY_ASSIGN_IMPL_(KL_CONCAT_(kl_try_res_, __LINE__), decl, expr)
#define KL_TRY_ASSIGN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                         \
  if (!tmp.ok()) return tmp.err();           \
  decl = std::move(tmp).value()
