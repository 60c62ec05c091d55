"""The routines of the hardware seam (include/base/hw.h), read from the header."""
import re

# A declaration line: return type, name, parameter list, semicolon.  Type
# definitions and static assertions are not routines.
DECLARATION = re.compile(
    r"^(?!typedef\b|static_assert\b|#)[A-Za-z_][\w \t*]*?[\s*]([A-Za-z_]\w*)\s*\([^;{]*\)\s*;",
    re.MULTILINE)


def seam_routines(header):
    with open(header, encoding="utf-8") as source:
        text = source.read()
    text = re.sub(r"//[^\n]*", "", text)
    return set(DECLARATION.findall(text))


def write_exports(header, output):
    """Writes a C++ file naming every seam routine in a table.  A program that
    links it links the emulated machine's definition of each, so images loaded
    into the program can resolve them."""
    names = sorted(seam_routines(header))
    lines = ["// Generated from include/base/hw.h by tests/checks/seam.py; do not edit.",
             "// Declared without their types: this table only needs the addresses.",
             'extern "C" {']
    lines += ["void %s ();" % name for name in names]
    lines += ["}", "", "namespace hostimage {",
              "extern void *const kSeamRoutines[];",
              "__attribute__ ((used)) void *const kSeamRoutines[] = {"]
    lines += ["  reinterpret_cast<void *> (&%s)," % name for name in names]
    lines += ["};", "}  // namespace hostimage", ""]
    text = "\n".join(lines)
    try:
        with open(output, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 4 or sys.argv[1] != "--exports":
        sys.exit("usage: seam.py --exports HEADER OUTPUT")
    write_exports(sys.argv[2], sys.argv[3])
