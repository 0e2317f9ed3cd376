# SPDX-License-Identifier: AGPL-3.0-or-later
"""The synth's settings, parameters, patches and state, and the errors a script can make with them."""

import math
import pydoc
import struct
import xml.etree.ElementTree as ElementTree

import pytest

import surla

IDS = ["waveA", "widthA", "levA", "waveB", "widthB", "levB", "detB", "ring", "song", "pwm", "noise", "surface",
       "depth", "glint", "fA", "fD", "hull", "a", "d", "s", "r", "bloom", "track", "touch", "flutter", "ensemble",
       "wide", "reverb", "bit", "out", "sub"]

FACTORY_NAMES = ["VEZOZID", "Classic", "Damped", "Calm", "Stones", "Short Pizz", "Sharpy", "Radio FM", "Full Body",
                 "Thin Bin", "Flash", "Phaser", "Bright Ph", "Thin Pha", "Swell", "Noizy", "Clavi Shrt", "Strings",
                 "Sine"]

# Every value of the factory patch "Sine".
SINE = {"waveA": 0, "widthA": 0.1, "levA": 0, "waveB": 0, "widthB": 0.1, "levB": 0, "detB": 0, "ring": 0, "song": 0,
        "pwm": 0, "noise": 0, "surface": 20, "depth": 100, "glint": 0, "fA": 0.004, "fD": 0.03, "hull": 0.83,
        "a": 1.4, "d": 2.35, "s": 0.85, "r": 2.15, "bloom": 0, "track": 0, "touch": 0, "flutter": 0.16,
        "ensemble": 0.84, "wide": 0.65, "reverb": 0.55, "bit": 0, "out": 0.33, "sub": 0}

STATE_MAGIC = 0x21324356


def test_a_new_synth_has_the_renderers_defaults_and_every_parameter_at_its_default():
    synth = surla.Synth()
    assert (synth.sample_rate, synth.block_size, synth.seed) == (48000, 512, 1)
    assert synth.keys() == IDS and list(synth) == IDS and len(synth) == 31
    values = synth.to_dict()
    assert type(values) is dict and list(values) == IDS
    assert values == {p.id: p.default for p in synth.parameters()}
    assert values["depth"] == pytest.approx(3800) and values["a"] == pytest.approx(0.06)


# (id, value written, value read back, text shown, unit, range)
VALUES = [
    ("depth", 1200, 1200, "1.2 kHz", "Hz", (60, 10000)),
    ("surface", 99.6, 99.6, "100 Hz", "Hz", (20, 2000)),
    ("a", 0.5, 0.5, "500 ms", "s", (0.004, 3)),
    ("r", 2.25, 2.25, "2.25 s", "s", (0.05, 6)),
    ("detB", 12, 12, "12 ct", "ct", (0, 30)),
    ("waveA", 0.3, 0.3, "saw 40%", "", (0, 1)),
    ("levA", 0.85, 0.85, "85%", "", (0, 1)),
    ("depth", 1e6, 10000, "10.0 kHz", "Hz", (60, 10000)),
    ("depth", -5, 60, "60 Hz", "Hz", (60, 10000)),
    ("widthA", math.inf, 0.9, "90%", "", (0.1, 0.9)),
    ("widthA", -math.inf, 0.1, "10%", "", (0.1, 0.9)),
    ("s", 1e300, 1, "100%", "", (0, 1)),
]


@pytest.mark.parametrize("case", VALUES, ids=["%s=%g" % (c[0], c[1]) for c in VALUES])
def test_values_are_written_in_plain_units_and_clamped_into_their_range(case):
    id, written, read, text, unit, (lowest, highest) = case
    synth = surla.Synth()
    synth[id] = written
    assert synth[id] == pytest.approx(read, rel=1e-5)
    parameter = synth.parameter(id)
    assert parameter.value == synth[id] and parameter.text == text
    assert parameter.text_for(written) == text
    assert (parameter.unit, parameter.minimum, parameter.maximum) == (unit, pytest.approx(lowest),
                                                                      pytest.approx(highest))


# (id, typed text, the plain value a host sets)
TYPED = [
    ("depth", "3.8 kHz", 3800), ("depth", "3800", 3800), ("depth", "3.8KHZ", 3800), ("depth", "1e9", 10000),
    ("a", "50 ms", 0.05), ("a", "0.5", 0.5), ("a", "1.10 s", 1.1), ("detB", "7 ct", 7), ("levA", "85", 0.85),
    ("waveA", "saw 40%", 0.3), ("waveA", "-40", 0.3), ("waveA", "pulse 50%", 0.75), ("reverb", "no number", 0.22),
]


@pytest.mark.parametrize("case", TYPED, ids=["%s %s" % (c[0], c[1]) for c in TYPED])
def test_typed_text_is_read_as_a_host_reads_it_without_setting_anything(case):
    id, text, value = case
    synth = surla.Synth()
    before = synth.to_dict()
    assert synth.parameter(id).parse(text) == pytest.approx(value, rel=1e-4)
    assert synth.to_dict() == before


def test_several_values_are_set_from_a_mapping_and_keywords():
    synth = surla.Synth()
    synth.update({"depth": 1200, "reverb": 0.5}, a=0.1)
    assert (synth["depth"], synth["reverb"], synth["a"]) == (pytest.approx(1200), pytest.approx(0.5),
                                                             pytest.approx(0.1))
    synth.update(surla.Synth().to_dict())
    assert synth.to_dict() == pytest.approx(surla.Synth().to_dict())


# (what is done, the exception, words in its message)
MISTAKES = [
    (lambda s: s["nope"], KeyError, "nope"),
    (lambda s: s.__setitem__("nope", 1.0), KeyError, "nope"),
    (lambda s: s.parameter("Depth"), KeyError, "Depth"),
    (lambda s: s.update({"depth": 100, "nope": 1}), KeyError, "nope"),
    (lambda s: s.update(depth=100, reverb=math.nan), ValueError, "reverb cannot be set to NaN"),
    (lambda s: s.__setitem__("depth", math.nan), ValueError, "NaN"),
    (lambda s: s.__setitem__("depth", "1 kHz"), TypeError, ""),
    (lambda s: s.load_patch("no such patch"), KeyError, "they are: VEZOZID, Classic"),
    (lambda s: setattr(s, "state", b""), ValueError, "not a saved state"),
    (lambda s: setattr(s, "state", b"<OTHER><PARAM id=\"depth\" value=\"100\"/></OTHER>"), ValueError,
     "its document is <OTHER>, not <PARAMS>"),
    (lambda s: setattr(s, "state", b"\x00\x01binary junk"), ValueError, "not a saved state"),
    (lambda s: setattr(s, "state", surla.Synth().state[:-20]), ValueError, "not a saved state"),
    (lambda s: setattr(s, "state", "<PARAMS/>"), TypeError, ""),
    (lambda s: setattr(s, "sample_rate", 7999), ValueError, "sample_rate must be 8000 to 384000 Hz, not 7999"),
    (lambda s: setattr(s, "block_size", 8193), ValueError, "block_size must be 1 to 8192 samples, not 8193"),
    (lambda s: surla.Synth(sample_rate=384001), ValueError, "sample_rate must be 8000 to 384000"),
    (lambda s: surla.Synth(block_size=0), ValueError, "block_size must be 1 to 8192"),
    (lambda s: surla.Synth(sample_rate=44100.5), TypeError, ""),
]


@pytest.mark.parametrize("mistake", MISTAKES, ids=range(len(MISTAKES)))
def test_mistakes_raise_a_clear_exception_and_change_nothing(mistake):
    action, exception, words = mistake
    synth = surla.Synth(44100, 64, 9)
    synth.randomize(3)
    before = (synth.to_dict(), synth.state, synth.sample_rate, synth.block_size, synth.seed)
    with pytest.raises(exception) as raised:
        action(synth)
    assert words in str(raised.value)
    assert (synth.to_dict(), synth.state, synth.sample_rate, synth.block_size, synth.seed) == before


def test_parameters_can_be_asked_for_without_keyerrors():
    synth = surla.Synth()
    assert "depth" in synth and "nope" not in synth and 5 not in synth and None not in synth


def test_factory_patches_load_by_name_in_any_letter_case():
    assert surla.patch_names() == FACTORY_NAMES
    synth = surla.Synth()
    synth.load_patch("sine")
    assert synth.to_dict() == pytest.approx(SINE, rel=1e-5, abs=1e-7)
    for spelling in ("Short Pizz", "short pizz", "SHORT-PIZZ"):
        other = surla.Synth()
        other.load_patch(spelling)
        assert other.state == _patched("Short Pizz").state


def _patched(name):
    synth = surla.Synth()
    synth.load_patch(name)
    return synth


def test_randomize_draws_the_same_patch_for_the_same_seed_and_keeps_out_and_sub():
    drawn = []
    for seed in (42, 42, 43, -(2 ** 63)):
        synth = surla.Synth()
        synth.update(out=0.5, sub=0.7)
        synth.randomize(seed)
        drawn.append(synth.to_dict())
        assert (synth["out"], synth["sub"]) == (pytest.approx(0.5), pytest.approx(0.7))
    assert drawn[0] == drawn[1] and drawn[1] != drawn[2] and drawn[2] != drawn[3]
    assert sum(drawn[0][id] != drawn[2][id] for id in IDS) >= 25


def test_the_state_is_the_plug_ins_document_and_goes_back_and_forth_unchanged():
    synth = surla.Synth()
    synth.randomize(11)
    synth.update(depth=1234.5, sub=0.25)
    state = synth.state
    assert isinstance(state, bytes)

    # The framework's envelope: magic number, text length, XML text, a zero byte.
    magic, length = struct.unpack("<II", state[:8])
    assert magic == STATE_MAGIC and length == len(state) - 9 and state[-1:] == b"\x00"
    document = ElementTree.fromstring(state[8:-1])
    assert document.tag == "PARAMS"
    saved = {child.get("id"): float(child.get("value")) for child in document}
    assert saved == pytest.approx(synth.to_dict(), rel=1e-6)

    other = surla.Synth()
    other.state = state
    assert other.to_dict() == synth.to_dict()
    assert other.state == state

    # A bare XML document, as a user might keep one, loads too.
    bare = surla.Synth()
    bare.state = state[8:-1]
    assert bare.to_dict() == synth.to_dict()


def test_help_reads_as_a_guide_to_the_class():
    text = pydoc.render_doc(surla.Synth, renderer=pydoc.plaintext)
    for words in ("The instrument: the processor the plug-ins", "render(self, events=(), seconds=None, *, tail=None)",
                  "load_patch(", "randomize(", "update(", "to_dict(", "state", "note tuples", "clamped into",
                  "KeyError"):
        assert words in text, words


def _stub_names(path, class_name):
    import ast

    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name == class_name:
            return {item.name if not isinstance(item, ast.AnnAssign) else item.target.id
                    for item in node.body if isinstance(item, (ast.FunctionDef, ast.AnnAssign))}
    return set()


def test_the_type_stubs_describe_every_public_name_of_the_classes():
    import os

    folder = os.path.dirname(surla.__file__)
    stubbed = _stub_names(os.path.join(folder, "_surla.pyi"), "Synth") | _stub_names(
        os.path.join(folder, "__init__.pyi"), "Synth")
    public = {name for name in dir(surla.Synth) if not name.startswith("_")}
    assert public <= stubbed, "not in the stubs: %s" % sorted(public - stubbed)
    assert {name for name in stubbed if not name.startswith("_")} <= public
    parameter = _stub_names(os.path.join(folder, "__init__.pyi"), "Parameter")
    assert {name for name in dir(surla.Parameter) if not name.startswith("_")} == parameter
