#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

class QMessageBox;
class QWidget;

namespace kzd {

// An error whose report says more under its message (in the box's informative text):
// where the fault lies and what to do about it.
class DetailedError : public std::runtime_error {
public:
    DetailedError(const std::string& message, QString details)
        : std::runtime_error(message), details_(std::move(details)) {}

    const QString& Details() const { return details_; }

private:
    QString details_;
};

// Shows the box's text and informative text exactly as they are, never as markup: they
// hold device paths and file names. Call it once both texts are set.
void ShowPlainText(QMessageBox& box);

// Where an error that escapes a handler goes. While the program starts or its event
// loop runs, a modal box shows the message with the choice to ignore it or to end the
// program; once the loop has stopped, the report is written to standard error.
class ErrorReport {
public:
    enum class Phase { Starting, Running, Ending };

    // How the operator answers the box. Tests replace it; the default shows the box.
    // True: end the program. `details` is empty for most errors.
    using Prompt = std::function<bool(const QString& message, const QString& details)>;

    ErrorReport();

    void SetPhase(Phase phase) { phase_ = phase; }
    // A prompt may also take the message alone.
    template <typename AnyPrompt> void SetPrompt(AnyPrompt prompt) {
        if constexpr (std::is_invocable_v<AnyPrompt&, const QString&, const QString&>) {
            prompt_ = std::move(prompt);
        } else {
            prompt_ = [prompt = std::move(prompt)](const QString& message, const QString&) mutable {
                return prompt(message);
            };
        }
    }
    void SetParent(QWidget* parent) { parent_ = parent; }

    // True once the operator chose to end the program.
    bool EndRequested() const { return endRequested_; }

    // Runs `body`; an exception that leaves it is reported. Returns false when it failed.
    template <typename Body> bool Run(Body&& body) noexcept {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (const DetailedError& error) {
            Report(QString::fromLocal8Bit(error.what()), error.Details());
        } catch (const std::exception& error) {
            Report(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            Report(QStringLiteral("Unknown error"));
        }
        return false;
    }

    // Wraps a handler for connect(): what it throws never reaches Qt's signal machinery.
    template <typename Handler> auto Guard(Handler handler) {
        return [this, handler](auto&&...) { Run(handler); };
    }

    void Report(const QString& message, const QString& details = {});

    // A line for whoever started the program, on standard error.
    static void Note(const QString& message);

    // The box the operator sees by default.
    static bool AskToEnd(QWidget* parent, const QString& message, const QString& details = {});

private:
    Phase phase_ = Phase::Starting;
    Prompt prompt_;
    QWidget* parent_ = nullptr;
    bool endRequested_ = false;
    bool reporting_ = false;
};

} // namespace kzd
