#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Checks of the built LV2 bundle's description with Debian's LV2 tools.

usage: lv2_bundle_check.py CHECK BUNDLE URI

Checks:
  manifest  manifest.ttl names the plug-in by its URI on the maker's web host (a build that falls
            back to the product name gives a relative URI that no lilv host can load)
  lv2info   lilv's lv2info, with LV2_PATH set to the bundle's folder and the system's LV2
            schemas, lists the plug-in under its URI as an instrument, asking only for features
            every host gives, with a left and right audio output and an atom control input
  params    the Turtle (read with sordi) declares the 31 parameters as patch:writable properties
            named <URI:id>, listed in table order, with their names, ranges and defaults, and
            the control input takes MIDI
  validate  lv2_validate (lv2-dev, with sord_validate) finds no errors in the bundle's Turtle files
            beyond the known ones of the framework's generator listed below; it exits 0 even when
            it finds errors, so its output is read

Exits 77 (ctest's skip code) when the tool a check needs is not installed.
"""
import os
import re
import shutil
import subprocess
import sys

SKIP = 77

# Identifier, name, minimum, maximum and default of each parameter, in the order hosts see them.
PARAMETERS = [
    ("waveA", "Wave A", 0, 1, 0.3), ("widthA", "Pulse Width A", 0.1, 0.9, 0.5),
    ("levA", "Level A", 0, 1, 0.85), ("waveB", "Wave B", 0, 1, 0.3),
    ("widthB", "Pulse Width B", 0.1, 0.9, 0.5), ("levB", "Level B", 0, 1, 0.7),
    ("detB", "Detune B", 0, 30, 7), ("ring", "Ring", 0, 1, 0), ("song", "Song", 0, 1, 0.35),
    ("pwm", "PWM", 0, 1, 0.2), ("noise", "Noise", 0, 1, 0), ("surface", "Surface", 20, 2000, 220),
    ("depth", "Lowpass", 60, 10000, 3800), ("glint", "Glint", 0, 1, 0.38),
    ("fA", "Sweep attack", 0.004, 2, 0.05), ("fD", "Sweep decay", 0.03, 3, 0.35),
    ("hull", "Hull", 0, 1, 0.3), ("a", "Attack", 0.004, 3, 0.06), ("d", "Decay", 0.03, 3, 0.4),
    ("s", "Sustain", 0, 1, 0.7), ("r", "Release", 0.05, 6, 1.1), ("bloom", "Bloom", 0, 1, 0.3),
    ("track", "Track", 0, 1, 0.5), ("touch", "Touch", 0, 1, 0.5), ("flutter", "Flutter", 0, 1, 0),
    ("ensemble", "Ensemble", 0, 1, 0.4), ("wide", "Wide", 0, 1, 0.75), ("reverb", "Reverb", 0, 1, 0.22),
    ("bit", "Bit", 0, 1, 0), ("out", "Output", 0, 1, 0.75), ("sub", "Sub", 0, 1, 0),
]

# What lv2_validate reports about the framework's generated Turtle, each as (error line, subject,
# property, object) patterns, and why it stays:
KNOWN_FINDINGS = [
    # The generator writes doap:maintainer and doap:release on the plug-in; the lv2core schema
    # Debian ships does not make lv2:Plugin a doap:Project, so the validator sees no domain for them.
    # Every host reads them as intended.
    (r"Subject not in domain <http://usefulinc.com/ns/doap#Project>", r"{uri}", r".*doap#maintainer", r".*"),
    (r"Subject not in domain <http://usefulinc.com/ns/doap#Project>", r"{uri}", r".*doap#release", r".*"),
    # ui.ttl names ui:noUserResize as extension data and opts:interface as a feature, the wrong way
    # round; it only concerns the editor window, which hosts open through the UI's own interfaces.
    (r"Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>", r"{uri}:UI", r".*#extensionData",
     r".*ui#noUserResize"),
    (r"Object not in range <http://lv2plug.in/ns/lv2core#Feature>", r"{uri}:UI", r".*#optionalFeature",
     r".*options#interface"),
    # The single, unnamed program becomes a preset whose state is the wrapper's private program
    # number property, which no schema describes.
    (r"Use of undefined property", r"\S+", r"{uri}:Program", r"0"),
    (r"Property <{uri}:Program> has no label", r"\S+", r"{uri}:Program", r"0"),
]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
    print("ok: " + message)


def need(tool):
    if shutil.which(tool) is None:
        print(f"SKIP: {tool} is not installed")
        sys.exit(SKIP)


def check_manifest(bundle, uri):
    text = open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8").read()
    subjects = re.findall(r"^\s*<([^>]*)>\s*\n?\s*a\s+lv2:Plugin", text, re.MULTILINE)
    check(subjects == [uri], f"manifest.ttl describes exactly the plug-in <{uri}> (found {subjects})")
    check(re.search(r"lv2:binary\s+<libSurla\.so>", text) is not None, "manifest.ttl names the binary libSurla.so")


def parse_ports(info):
    """The ports lv2info lists, as dicts of their fields, in index order."""
    ports = []
    for block in re.split(r"\n\s*Port \d+:\n", info)[1:]:
        port = {"Type": []}
        section = None
        for line in block.splitlines():
            stripped = line.strip()
            if not stripped:
                continue
            m = re.match(r"(Type|Symbol|Name|Minimum|Maximum|Default|Properties|Designation|Group):\s*(.*)$", stripped)
            if m:
                section, value = m.group(1), m.group(2)
            else:
                value = stripped
            if section == "Type":
                port["Type"].append(value.rsplit("#", 1)[-1])
            elif section and section not in port:
                port[section] = value
        ports.append(port)
    return ports


def check_lv2info(bundle, uri):
    need("lv2info")
    # The system's LV2 folder carries the schemas that name the plug-in's class.
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)) + ":/usr/lib/lv2")
    result = subprocess.run(["lv2info", uri], env=env, capture_output=True, text=True, timeout=60)
    info = result.stdout
    print(info)
    check(result.returncode == 0 and info.startswith(uri), f"lv2info finds <{uri}>")
    check(re.search(r"^\s*Name:\s*Surla\s*$", info, re.MULTILINE) is not None, "its name is Surla")
    check(re.search(r"^\s*Class:\s*Instrument Plugin\s*$", info, re.MULTILINE) is not None,
          "it is classed as an instrument")

    required = re.search(r"Required Features:(.*?)\n\s*Optional Features", info, re.DOTALL)
    features = set(required.group(1).split()) if required else set()
    check(features == {"http://lv2plug.in/ns/ext/options#options", "http://lv2plug.in/ns/ext/urid#map",
                       "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength"},
          f"it requires only options, urid:map and bounded block length ({sorted(features)})")
    check("http://lv2plug.in/ns/ext/state#interface" in info, "it saves and restores state")

    ports = parse_ports(info)
    audio = [p for p in ports if "AudioPort" in p["Type"]]
    check([(p.get("Symbol"), "OutputPort" in p["Type"], p.get("Designation", "").rsplit("#", 1)[-1]) for p in audio]
          == [("audio_out_1", True, "left"), ("audio_out_2", True, "right")],
          "two audio outputs, left and right of one group, and no audio input")
    atoms_in = [p for p in ports if "AtomPort" in p["Type"] and "InputPort" in p["Type"]]
    check(len(atoms_in) == 1 and atoms_in[0].get("Designation", "").endswith("#control"),
          "one atom input, the control port")
    controls_in = [p.get("Symbol") for p in ports if "ControlPort" in p["Type"] and "InputPort" in p["Type"]]
    check(sorted(controls_in) == ["enabled", "freeWheeling"],
          f"no control input ports but the host's enabled and free-wheeling ones ({controls_in})")


def check_params(bundle, uri):
    need("sordi")
    dsp = os.path.join(bundle, "dsp.ttl")
    base = "file://" + os.path.abspath(dsp)
    result = subprocess.run(["sordi", "-i", "turtle", "-o", "ntriples", dsp, base],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "sordi reads dsp.ttl")
    triples = re.findall(r'^(<[^>]*>|_:\S+) <([^>]*)> (.*) \.$', result.stdout, re.MULTILINE)

    def objects(subject, predicate):
        return [o for s, p, o in triples if s == subject and p.endswith(predicate)]

    def number(literal):
        return float(re.match(r'"([^"]*)"', literal).group(1))

    plugin = f"<{uri}>"
    wanted = [f"<{uri}:{p[0]}>" for p in PARAMETERS]
    for predicate in ("patch#writable", "patch#readable"):
        listed = objects(plugin, predicate)
        check(sorted(listed) == sorted(wanted), f"{predicate}: exactly the 31 parameters")

    for (pid, name, lo, hi, default), node in zip(PARAMETERS, wanted):
        check(objects(node, "rdf-syntax-ns#type") == ["<http://lv2plug.in/ns/lv2core#Parameter>"]
              and objects(node, "rdf-schema#range") == ["<http://lv2plug.in/ns/ext/atom#Float>"],
              f"{pid} is a float parameter")
        check(objects(node, "rdf-schema#label") == [f'"{name}"'], f"{pid} is called {name!r}")
        got = [number(objects(node, f"lv2core#{k}")[0]) for k in ("minimum", "maximum", "default")]
        check(all(abs(g - w) <= 1e-6 * max(1.0, abs(w)) for g, w in zip(got, (lo, hi, default))),
              f"{pid} runs from {lo} to {hi} with default {default} (got {got})")

    # Hosts list the parameters in the order the description writes them.
    text = open(dsp, encoding="utf-8").read()
    writable = re.search(r"patch:writable\s+(.*?);", text, re.DOTALL)
    order = re.findall(r"plug:(\w+)", writable.group(1)) if writable else []
    check(order == [p[0] for p in PARAMETERS], f"patch:writable lists them in table order ({order})")

    control_in = [s for s, p, o in triples if p.endswith("lv2core#designation") and o.endswith("lv2core#control>")
                  and any(o2.endswith("lv2core#InputPort>") for o2 in objects(s, "rdf-syntax-ns#type"))]
    check(len(control_in) == 1 and "<http://lv2plug.in/ns/ext/midi#MidiEvent>" in objects(control_in[0], "atom#supports"),
          "the control input takes MIDI events")


def check_validate(bundle, uri):
    need("lv2_validate")
    need("sord_validate")
    files = sorted(os.path.join(bundle, f) for f in os.listdir(bundle) if f.endswith(".ttl"))
    check(len(files) >= 2, f"the bundle has its Turtle files ({[os.path.basename(f) for f in files]})")
    result = subprocess.run(["lv2_validate"] + files, capture_output=True, text=True, timeout=120)
    output = result.stdout + result.stderr
    print(output)
    counts = re.findall(r"Found (\d+) errors?", output)
    check(len(counts) == 1, "lv2_validate reports its count of errors")

    # Each error is a line "error: ..." followed by the subject, property and object lines.
    lines = output.splitlines()
    errors = []
    for i, line in enumerate(lines):
        if line.startswith("error:"):
            rest = [l.strip() for l in lines[i + 1:i + 6] if l.strip()][:3]
            errors.append((line[len("error:"):].strip(), *rest))
    check(len(errors) == int(counts[0]), f"{counts[0]} errors listed")

    unexplained = []
    for error in errors:
        explained = any(
            len(error) == 4 and all(re.fullmatch(pattern.replace("{uri}", re.escape(uri)), field)
                                    for pattern, field in zip(known, error))
            for known in KNOWN_FINDINGS)
        if not explained:
            unexplained.append(error)
    check(not unexplained, f"every error is a known finding of the generator (unexplained: {unexplained})")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    name, bundle, uri = sys.argv[1:]
    checks = {"manifest": check_manifest, "lv2info": check_lv2info, "params": check_params,
              "validate": check_validate}
    try:
        checks[name](bundle, uri)
    except Failure as failure:
        print("FAIL: " + str(failure))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
