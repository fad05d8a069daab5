#pragma once

#include <QString>

namespace qv {

// The register a program uses: the one named (a file or postgresql://...) when one is,
// else $QV418K_REGISTER when set, else the default file of the account
// (defaultRegisterPath()). Both programs choose it this way.
QString chosenRegisterLocation(const QString& named = {});

} // namespace qv
