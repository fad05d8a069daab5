/*
 * Resolves the register by precedence; an environment variable that is set but empty counts as
 * unset.
 */
#include "register_location.h"

#include "register_store.h"

namespace qv {

QString chosenRegisterLocation(const QString& named)
{
    if (!named.isEmpty()) {
        return named;
    }
    const QString fromEnvironment = qEnvironmentVariable("QV418K_REGISTER");
    return fromEnvironment.isEmpty() ? defaultRegisterPath() : fromEnvironment;
}

} // namespace qv
