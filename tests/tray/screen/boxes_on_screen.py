"""The tray's message boxes as the X server shows them, read from outside Wine.

    boxes_on_screen.py WINE_RUN PROBE_EXE CASE

CASE is one of:
  create   the main window's box after a refused CREATE
  logline  the message window's box of a double-clicked line
  hang     the create box while the service hangs: a tick of the timer would be inside its
           request when another window covers the box for 0.5 s and goes away; a second
           later the box must show its text again (a thread blocked on the service could
           not repaint it)

Each case passes when, within a few seconds, the box's rectangle on the screen is not
black and its text's rectangle holds the box's face colour and the text's colour.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xscreen  # noqa: E402


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def looks_drawn(box, text, face, ink):
    """(drawn, why): the box's mean level, and its text rectangle's colours."""
    picture = xscreen.read_root()
    box_pixels = picture.crop(*box)
    text_pixels = picture.crop(*text)
    level = xscreen.mean_level(box_pixels)
    faces = sum(1 for p in text_pixels if p == face)
    inks = sum(1 for p in text_pixels if p == ink)
    why = ("box mean level %.3f; text %d pixels, %d of the face colour %06x, %d of the text colour %06x"
           % (level, len(text_pixels), faces, face, inks, ink))
    drawn = level > 0.3 and text_pixels and faces * 2 > len(text_pixels) and inks >= 20
    return drawn, why


def wait_drawn(box, text, face, ink, seconds):
    deadline = time.time() + seconds
    while True:
        drawn, why = looks_drawn(box, text, face, ink)
        if drawn or time.time() >= deadline:
            return drawn, why
        time.sleep(0.3)


def main():
    wine_run, probe, case = sys.argv[1:4]
    scenario = "logline" if case == "logline" else "create"
    child = subprocess.Popen([wine_run, probe, scenario], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, errors="replace")

    def send(word):
        child.stdin.write(word + "\n")
        child.stdin.flush()

    box = text = None
    colours = None
    start = time.time()
    for line in child.stdout:
        print("probe: " + line.rstrip(), flush=True)
        words = line.split()
        if words[:1] == ["BOX"]:
            box = [int(v) for v in words[1:5]]
        elif words[:1] == ["TEXT"]:
            text = [int(v) for v in words[1:5]]
            colours = (int(words[5], 16), int(words[6], 16))
            break
        elif words[:1] == ["DONE"] or time.time() - start > 90:
            break
    if not box or not text:
        child.kill()
        fail("the probe did not bring its box up")

    failure = None
    drawn, why = wait_drawn(box, text, colours[0], colours[1], 5)
    print("box up: " + why, flush=True)
    if not drawn:
        failure = "the box is not drawn on the screen: " + why
    elif case == "hang":
        send("hang")
        time.sleep(2.0)   # a tick of the timer is now inside its request, if it asks
        cover = subprocess.Popen(["xlogo", "-geometry", "%dx%d+%d+%d" % (box[2], box[3], box[0], box[1])])
        time.sleep(0.5)
        cover.kill()
        cover.wait()
        time.sleep(1.0)
        drawn, why = wait_drawn(box, text, colours[0], colours[1], 2)
        print("uncovered: " + why, flush=True)
        if not drawn:
            failure = "the box is not drawn again after it was covered: " + why
        send("answer")
        send("drop")
    send("close")
    try:
        out, _ = child.communicate(timeout=60)
        print(out, flush=True)
    except subprocess.TimeoutExpired:
        child.kill()
        failure = failure or "the probe did not end after its box was closed"
    if failure:
        fail(failure)
    if child.returncode != 0:
        fail("the probe ended with %d" % child.returncode)


if __name__ == "__main__":
    main()
