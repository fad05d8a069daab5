"""What a screen reader hears for each control of qv418k-config's window, through AT-SPI.

Run inside a D-Bus session with the accessibility bus up and the program started with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. Prints every control that takes the keyboard focus
with the name spoken for it, and fails when a control is nameless, when two controls are
spoken alike, or when the names differ from the expected ones.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Every control of the form, by the name a sighted operator reads for it. A list (combo
# box) is spoken by its value and the label it is labelled by: that label is its name here.
EXPECTED = {
    ("text", "Send Buffer"),
    ("text", "Receive Buffer"),
    ("push button", "Clear Buffer"),
    ("combo box", "Variable Selection"),
    ("text", "4mA"),
    ("text", "20mA"),
    ("push button", "Set current output"),
    ("combo box", "Baud Rate"),
    ("combo box", "Parity"),
    ("push button", "Set baud rate and parity"),
    ("text", "MODBUS Address"),
    ("push button", "Set MODBUS address"),
    ("push button", "Read Parameters"),
    ("text", "AD1 URV"),
    ("text", "AD1 LRV"),
    ("text", "AD1 Starting Point"),
    ("push button", "Set AD1 range"),
    ("text", "AD2 URV"),
    ("text", "AD2 LRV"),
    ("text", "AD2 Starting Point"),
    ("push button", "Set AD2 range"),
    ("combo box", "COM Port"),
    ("push button", "Open"),
    ("push button", "Communication Test"),
    ("push button", "Real-Time Data"),
    ("text", "AD1 Fine-Tuning"),
    ("push button", "Set AD1 fine-tuning"),
    ("text", "AD2 Fine-Tuning"),
    ("push button", "Set AD2 fine-tuning"),
    ("push button", "Output Value"),
}


def find_application(name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name and app.get_child_count() > 0:
                return app
        time.sleep(0.2)
    return None


def labelled_by(node):
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                return relation.get_target(i).get_name().rstrip(":").strip()
    return ""


def controls(node, found):
    """The form's focusable controls, not the parts inside a list."""
    role = node.get_role_name()
    if role in ("push button", "text", "combo box"):
        if node.get_state_set().contains(Atspi.StateType.FOCUSABLE):
            name = labelled_by(node) if role == "combo box" else node.get_name()
            found.append((role, name))
        if role == "combo box":
            return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            controls(child, found)


def field_texts(node, wanted, found):
    """The text of each field named in `wanted`, as a screen reader reads it out."""
    if node.get_role_name() == "text" and node.get_name() in wanted:
        text = node.get_text_iface()
        found[node.get_name()] = text.get_text(0, text.get_character_count()) if text else None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            field_texts(child, wanted, found)


def main():
    # Optional: FIELD=TEXT pairs the fields must hold (the profile given at start).
    expected_texts = dict(arg.split("=", 1) for arg in sys.argv[2:])
    app = find_application(sys.argv[1] if len(sys.argv) > 1 else "qv418k-config", 30)
    if app is None:
        print("the program did not appear on the accessibility bus")
        return 1
    found = []
    controls(app, found)
    for role, name in found:
        print(f"{role}: {name!r}")
    failures = []
    nameless = [role for role, name in found if not name]
    if nameless:
        failures.append(f"controls without a name: {nameless}")
    repeated = sorted({item for item in found if found.count(item) > 1})
    if repeated:
        failures.append(f"controls spoken alike: {repeated}")
    missing = sorted(EXPECTED - set(found))
    if missing:
        failures.append(f"not heard: {missing}")
    unexpected = sorted(set(found) - EXPECTED)
    if unexpected:
        failures.append(f"heard but not expected: {unexpected}")
    if expected_texts:
        texts = {}
        field_texts(app, set(expected_texts), texts)
        if texts != expected_texts:
            failures.append(f"fields hold {texts}, expected {expected_texts}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
