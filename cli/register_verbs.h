#pragma once

#include <QString>

#include <optional>

namespace qv::cli {

// The register's verbs: "register path|verify|require-reason", "history", "certificate".
// Runs the one `argv` names (making the application object it needs: certificates draw
// text, so they get a QGuiApplication) and returns its exit status; nullopt when argv
// names another verb.
std::optional<int> runRegisterVerb(int argc, char* argv[]);

// The register a command uses when none is named: $QV418K_REGISTER when set, else the
// per-user file.
QString registerLocation(const QString& named);

} // namespace qv::cli
