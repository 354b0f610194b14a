"""Every TESSEL_* variable the library or the tool reads is named where users
look for it: the manual page's ENVIRONMENT and the README's table."""
import os
import re

import pytest

SOURCE = os.path.abspath(
    os.environ.get("TESSEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))


def variables_read():
    """The TESSEL_* names that src/ and tools/ spell as whole strings, as
    getenv and its wrappers take them."""
    names = set()
    for folder in ("src", "tools"):
        for directory, _, files in os.walk(os.path.join(SOURCE, folder)):
            for file in files:
                if file.endswith((".c", ".cpp", ".h")):
                    with open(os.path.join(directory, file)) as text:
                        names.update(re.findall(r'"(TESSEL_[A-Z0-9_]*[A-Z0-9])"', text.read()))
    return names


def manual_page_environment():
    with open(os.path.join(SOURCE, "tools", "tessel.1")) as page:
        text = page.read()
    return re.search(r"^\.SH ENVIRONMENT\n(.*?)^\.SH ", text, re.M | re.S).group(1)


def readme_environment_table():
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    start = text.index("| variable | meaning | default |")
    return text[start:text.index("\n\n", start)]


@pytest.mark.parametrize("documentation", [manual_page_environment, readme_environment_table])
def test_every_variable_read_is_documented(documentation):
    read = variables_read()
    assert {"TESSEL_CONF", "TESSEL_DEBUG"} <= read
    text = documentation()
    assert sorted(name for name in read if not re.search(r"\b%s\b" % name, text)) == []
