#pragma once

#include <QString>

#include <exception>
#include <new>
#include <optional>
#include <utility>

namespace vuredare {

// A value or the text of the error that prevented it.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    static Result failure(QString error) { return Result(std::move(error), 0); }

    bool ok() const { return value_.has_value(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const QString& error() const { return error_; }

private:
    Result(QString error, int) : error_(std::move(error)) {}
    std::optional<T> value_;
    QString error_;
};

// Runs `work`, which returns a Result, and turns an exception it throws into a
// failure: work on a worker thread must hand back its error, not end the
// program.
template <typename Work>
auto catchingFailures(const Work& work) -> decltype(work())
{
    using Returned = decltype(work());
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Returned::failure(QStringLiteral("not enough memory for this image"));
    } catch (const std::exception& error) {
        return Returned::failure(QStringLiteral("unexpected failure: ") + QString::fromLocal8Bit(error.what()));
    }
}

struct Done {};
using Status = Result<Done>;
inline Status success()
{
    return Done{};
}

} // namespace vuredare
