// The one error every layer reports, and the value-or-error its operations return.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace qvd {

struct Error {
    enum class Kind {
        Conversion,    // a text that is no whole number
        DisplayNumber, // the display's number is not 0-1023
        DigitMode,     // a digit has no mode
        OperatingMode, // no operating mode chosen
        BootFrame,     // a bootloader payload too long for one frame
        Port,          // the port is not open, or a write to it failed
        PortOpen,      // the port could not be opened
        Usage,         // a command line that cannot be carried out
    };
    Kind kind = Kind::Conversion;
    QString text;
};

// A value, or the error that stands in its place.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only for a result that is ok().
    const T &value() const { return *std::get_if<0>(&m_state); }
    T &value() { return *std::get_if<0>(&m_state); }
    // Only for a result that is not ok().
    const Error &error() const { return *std::get_if<1>(&m_state); }

private:
    std::variant<T, Error> m_state;
};

// Success, or the error of an operation that gives back nothing else.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    // Only for a result that is not ok().
    const Error &error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

} // namespace qvd
