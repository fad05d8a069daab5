// qv418k-cli --help: the verbs, their options and the exit statuses, in one text.
#include "cli_options.h"

#include <QtGlobal>

namespace qv::cli {

// Where the manual is, and what a port is called: on Windows the manual and the profile
// format are HTML documents in the program's folder (and the Start menu), ports are COMn.
#define QV_HELP_TLS                                                                                \
    "                  behind TLS socket+tls://HOST:PORT or rfc2217+tls://HOST:PORT,\n"            \
    "                  options after ?: ca=FILE (the CA that signed the server's\n"                \
    "                  certificate), cert=FILE&key=FILE (a client certificate),\n"                 \
    "                  name=NAME (the name in the server's certificate); without\n"                \
    "                  ca= the server must be trusted (--trust)\n"
#ifdef Q_OS_WIN
// Each help macro is a plain string literal that ends in \n. It joins the neighbouring literals
// into helpText's single literal, so its lines stand on their own in the printed text.
#define QV_HELP_MANUAL                                                                             \
    "(see qv418k-cli.html and profile-format.html in the program's folder, also in\n"              \
    "the Start menu).\n"
// In the source, "\\\\.\\NAME" prints as \\.\NAME. Both port texts end with QV_HELP_TLS, so the
// TLS lines follow the port lines on every platform.
#define QV_HELP_PORT                                                                               \
    "  --port P        COMn (COM3, COM12; COM3: too), a device (\\\\.\\NAME),\n"                   \
    "                  socket://HOST:PORT or rfc2217://HOST:PORT\n" QV_HELP_TLS
#else
// Outside Windows, the help points to a manual page and a Markdown document instead of HTML files.
#define QV_HELP_MANUAL "(see qv418k-cli(1) and docs/profile-format.md).\n"
// Option names are padded so their descriptions start after 18 characters, and continuation lines
// start with 18 spaces. Any new option line has to keep that width, or its description will not
// line up with the column.
#define QV_HELP_PORT                                                                               \
    "  --port P        COMn, a device path (/dev/ttyUSB0; a relative path is taken\n"              \
    "                  from the working directory), socket://HOST:PORT or\n"                       \
    "                  rfc2217://HOST:PORT\n" QV_HELP_TLS
#endif

// Builds the whole text on each call. Its one placeholder, %1, is the default answer timeout,
// printed as the number from kCommandAnswerTimeout.count() under the MS unit of --timeout.
QString helpText()
{
    // A printed line ends only where a literal holds \n; a literal split without one, such as "or
    // in " "FILE\n", prints as a single line. Command descriptions start after 37 characters, and
    // their continuation lines start with 37 spaces. The trailing .arg replaces the
    // lowest-numbered %N marker it finds, so a literal percent sign followed by a digit must not
    // be added to the text.
    return QStringLiteral(
               "Usage: qv418k-cli COMMAND [OPTIONS]\n"
               "Configures QV418K-TR instruments from the command line, with profile "
               "files\n" QV_HELP_MANUAL "\n"
               "Commands:\n"
               "  ports [--json]                     serial ports found: device, description,\n"
               "                                     maker, serial number, USB vendor:product\n"
               "  identify --port P                  the identification (Communication Test\n"
               "                                     answer: one line of printable text)\n"
               "  read --port P [--output FILE] [--identify]\n"
               "                                     the settings, as a profile on stdout or in "
               "FILE\n"
               "                                     (--output - is stdout; --identify: with the\n"
               "                                     identification)\n"
               "  read --port P --port P2 ... --output-dir DIR [--identify]\n"
               "                                     one profile per unit in DIR, named by port\n"
               "  write FILE --port P [--port P2 ...] [--no-verify] [--record DIR]\n"
               "        [--operator NAME] [--reason TEXT] [--tag T] [--readings]\n"
               "        [--register FILE|URL | --no-register]\n"
               "                                     every setting of the profile written, then\n"
               "                                     read back and compared; several ports at "
               "once\n"
               "                                     (each change recorded in the register first;\n"
               "                                     address 0 only with "
               "--allow-broadcast-address)\n"
               "  apply FILE --port P [--port P2 ...] [--all] [--dry-run] [--json]\n"
               "        [--operator NAME] [--reason TEXT] [--tag T] [--readings]\n"
               "        [--register FILE|URL | --no-register]\n"
               "                                     read each unit, write only the frames whose\n"
               "                                     settings differ (--all: every frame), read\n"
               "                                     back and compare; --dry-run sends no write;\n"
               "                                     each change recorded in the register first,\n"
               "                                     as write does\n"
               "  commission PLAN [--only TAG ...] [--all] [--dry-run] [--json]\n"
               "        [--operator NAME] [--reason TEXT] [--readings]\n"
               "        [--register FILE|URL | --no-register]\n"
               "                                     the same for every row of a plan (CSV or "
               "JSON,\n"
               "                                     see docs/plan-format.md) that has a port; "
               "the\n"
               "                                     whole plan is checked first\n"
               "  commission PLAN --bench PORT       the rows without a port, one unit after\n"
               "                                     another on PORT: PASS or FAIL for each; rows\n"
               "                                     done are kept in PLAN.done.json\n"
               "  apply, commission --modbus-port P  each unit, once written and read back equal\n"
               "                                     (or found so), checked on its RS-485 bus\n"
               "                                     through the adapter P at its new address,\n"
               "                                     baud rate and parity (a plan's modbus_port\n"
               "                                     column names it per row); a failed check\n"
               "                                     fails the unit (status 4); the unit gets\n"
               "                                     --modbus-answer-ms MS (default 20) to answer\n"
               "  write, apply, commission --readings\n"
               "                                     once a unit is written and read back equal,\n"
               "                                     one Real-Time Data reading (UTODV, AD01,\n"
               "                                     AD02 and the time taken) kept in its "
               "register\n"
               "                                     entry; a reading that fails is said on "
               "stderr\n"
               "                                     and changes no result (on the bench, a unit\n"
               "                                     found as meant is read too)\n"
               "  diff FILE --port P [--port P2 ...] [--record DIR]\n"
               "                                     read, then list the settings that differ\n"
               "                                     (several ports: one line per unit)\n"
               "  register path|verify|require-reason on|off [--register FILE|URL]\n"
               "                                     the register of changes (register --help)\n"
               "  history [--tag T] [--port P] [--identification I] [--since DATE] [--csv|--json]\n"
               "                                     the register's entries, newest first\n"
               "  certificate ENTRY --output FILE.pdf\n"
               "                                     one entry's certificate as a PDF\n"
               "  monitor --port P [--port P2 ...] [--interval MS] [--count N]\n"
               "                                     Real-Time Data polled, CSV on stdout:\n"
               "                                     time,address,UTODV,AD01,AD02 (several\n"
               "                                     ports: time,port,address,...)\n"
               "  modbus check|scan --port P ...     the units' RS-485 side over MODBUS RTU\n"
               "                                     (qv418k-cli modbus --help)\n"
               "\n"
               "Common options:\n" QV_HELP_PORT
               "  --trust SHA256:...  trust the TLS server with this certificate fingerprint\n"
               "                  (openssl x509 -noout -fingerprint -sha256 -in CERT on the\n"
               "                  server) and keep it in the per-user list of known servers\n"
               "  --timeout MS    no complete answer within MS is an error (default %1);\n"
               "                  also the time to open the port\n"
               "  --trace FILE    every frame sent and byte received, with times, into FILE\n"
               "  --record DIR    write, diff: a JSON file per unit and a line per unit in\n"
               "                  DIR/records.csv\n"
               "  -h, --help      this text (also after a command)\n"
               "  --version       the program's version\n"
               "\n"
               "Exit status:\n"
               "  0  done\n"
               "  1  the instrument differs from the profile (diff, or write's read-back),\n"
               "     or the unit refused a setting (write --no-verify)\n"
               "  2  usage or profile error; nothing was sent (read: or FILE could not be "
               "written;\n"
               "     --trace, --record: or they could not be written)\n"
               "  3  a port could not be opened or was lost\n"
               "  4  no complete answer in time, or one whose values cannot be used (apply,\n"
               "     commission: or the unit failed its MODBUS check)\n"
               "  5  apply, commission: settings written and read back equal (changed)\n"
               "  6  apply, commission: a frame went unanswered; the unit may hold it\n"
               "  7  the register could not be opened or written: before the first frame, nothing\n"
               "     was sent; after it, the unit's result line says NOT RECORDED\n"
               "  130  write interrupted by Ctrl+C (the settings written are reported)\n"
               "With several ports, every command exits with the highest status of any port\n"
               "(apply and commission: the worst, in the order 130, 2, 7, 6, 3, 4, 1, 5, 0).\n")
        .arg(kCommandAnswerTimeout.count());
}

} // namespace qv::cli
