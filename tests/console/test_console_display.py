"""orvex-console on a real X display (Xvfb): the main window is mapped with its title,
and a screenshot of it is saved in each of the three languages."""
import os
import pathlib
import re
import subprocess
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from xwd_png import xwd_to_png  # noqa: E402

BIN = pathlib.Path(os.environ["ORVEX_BIN"])
SHOTS = pathlib.Path(os.environ.get("ORVEX_SCREENSHOT_DIR", BIN.parent / "screenshots"))
LANGUAGES = [("english", "English.ini", "EnglishP.ini"),
             ("chinese-simplified", "ChinaCn.ini", "ChinaCnP.ini"),
             ("chinese-traditional", "ChinaTw.ini", "ChinaTwP.ini")]


@pytest.fixture
def display(tmp_path):
    """A private Xvfb server; its display number is chosen by the server itself."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    assert number, "Xvfb did not start"
    yield f":{number}"
    xvfb.terminate()
    xvfb.wait(10)


def window_id(env, title, timeout=20):
    """The id of the mapped top-level window with that title, waiting for it to appear."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                              text=True).stdout
        for line in tree.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)":', line)
            if m and m.group(2) == title:
                info = subprocess.run(["xwininfo", "-id", m.group(1)], env=env, capture_output=True,
                                      text=True).stdout
                if "IsViewable" in info:
                    return m.group(1)
        time.sleep(0.2)
    raise AssertionError(f"no mapped window '{title}'")


@pytest.mark.parametrize("name,language,messages", LANGUAGES)
def test_main_window_is_mapped_and_shot(tmp_path, display, name, language, messages):
    root = tmp_path / "orvex"
    subprocess.run([str(BIN / "orvexctl"), "--root", str(root), "init"], check=True, capture_output=True)
    config = tmp_path / "config"
    (config / "Velkaro" / "Orvex Manager").mkdir(parents=True)
    (config / "Velkaro" / "Orvex Manager" / "OrvexConsole.ini").write_text(
        f"[Language]\nLanguage={language}\n[Para]\nPara={messages}\n")
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=str(config),
               ORVEX_SERVICE_BACKEND="direct", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("WAYLAND_DISPLAY", None)
    console = subprocess.Popen([str(BIN / "orvex-console"), "--root", str(root)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        title = "Orvex Manager" if name == "english" else "Orvex 管理器"
        wid = window_id(env, title)
        time.sleep(1.0)  # let the window paint
        dump = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True, check=True).stdout
        SHOTS.mkdir(parents=True, exist_ok=True)
        shot = SHOTS / f"console-main-{name}.png"
        xwd_to_png(dump, shot)
        assert shot.stat().st_size > 1000
        assert console.poll() is None, "the console ended"
    finally:
        console.terminate()
        out, _ = console.communicate(timeout=10)
        print(out.decode(errors="replace"))
