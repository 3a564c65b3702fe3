#!/usr/bin/env python3
"""What the run scripts need of the form description (app/demo_form.json),
read with the json module:

  form_places.py buttons [FILE]      one line per button, in the order
                                     described: "<centre x> <centre y> <caption>"
                                     in pixels of the form's client area
  form_places.py client-size [FILE]  "<width> <height>" of the client area
"""
import json
import os
import sys

DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "demo_form.json")


def load(path=DEFAULT):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def buttons(form):
    """(name, centre x, centre y, caption) of each button."""
    result = []
    for control in form.get("controls", []):
        if control.get("type") != "TButton":
            continue
        try:
            left, top, width, height = (control[k] for k in ("left", "top", "width", "height"))
        except KeyError as e:
            raise SystemExit(f"form_places.py: button {control.get('name')} has no {e}")
        result.append((control["name"], left + width // 2, top + height // 2, control.get("caption", "")))
    return result


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in ("buttons", "client-size"):
        raise SystemExit(__doc__)
    form = load(argv[2] if len(argv) == 3 else DEFAULT)
    if argv[1] == "buttons":
        for _, x, y, caption in buttons(form):
            print(x, y, caption)
    else:
        print(form["client_width"], form["client_height"])


if __name__ == "__main__":
    main(sys.argv)
