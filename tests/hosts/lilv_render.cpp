// SPDX-License-Identifier: AGPL-3.0-or-later
// A small offline LV2 host on lilv, the host library most Linux LV2 hosts share, with none of the
// instrument's code or of the framework's hosting: it finds the plug-in by URI on LV2_PATH, plays
// a held A3 and then a C major chord through it, and checks that the sound is finite, audible and
// at the pitches played. It then saves the plug-in's state with lilv, restores it into a second
// instance and checks that the restored instance follows it.
//
// usage: surla_lilv_render URI [RATE [BLOCK [STATE_FILE]]]
// Prints one line of figures and exits 0 when every check passes, 1 otherwise. With STATE_FILE,
// the saved state is also written there as lilv writes a state file (Turtle); the fuzz seeds of the
// state loader take the plug-in's own bytes from it (tests/fuzz/make_corpus.py).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

namespace
{
// Raised only by check and read at the end of main, for the summary line and the exit status. The
// early returns in main print their own FAIL line and leave it alone.
int failures = 0;

// A failed check is counted and the run goes on, so one run reports the figures of the later
// checks too. Only ok decides the outcome; value is there for the printed line.
void check (bool ok, const char* what, double value)
{
    std::printf ("%s %s (%g)\n", ok ? "ok:  " : "FAIL:", what, value);
    if (! ok)
        ++failures;
}

// ---- URIDs ---------------------------------------------------------------------------------------

std::map<std::string, LV2_URID> urids;
// A URID is an index into this list. The empty first entry keeps 0 from being handed out, since
// LV2 reserves 0 for "no URID"; the first URI mapped therefore gets 1.
std::vector<std::string> uridNames { "" };

// The tables are global, so the handle is ignored and the host's own code can call this with
// nullptr.
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    // The candidate number is the list's size before the push, which is the index the name then
    // takes. For a URI already mapped, emplace keeps the old entry, so the same URI gives the same
    // number throughout the run.
    auto [it, added] = urids.emplace (uri, (LV2_URID) uridNames.size());
    if (added)
        uridNames.push_back (uri);
    return it->second;
}

// The reverse lookup by index; a number that was never handed out gives null instead of reading
// past the list.
const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID urid)
{
    return urid < uridNames.size() ? uridNames[urid].c_str() : nullptr;
}

// The plug-in, the atom forge and lilv's state functions are all given this same map, so the type
// numbers they write and read agree.
LV2_URID_Map mapFeatureData { nullptr, mapUri };
LV2_URID_Unmap unmapFeatureData { nullptr, unmapUri };

// ---- One instance with its port buffers -----------------------------------------------------------

constexpr uint32_t atomCapacity = 65536;

// The plug-in holds raw pointers into these vectors once connectAll has run, so they must not be
// resized while the instance is in use. Moving a Host keeps the vectors' heap storage in place; a
// copy would have buffers the plug-in is not connected to.
struct Host
{
    const LilvPlugin* plugin = nullptr;
    // Owned, but not released by a destructor: whoever makes the Host deactivates and frees the
    // instance by hand.
    LilvInstance* instance = nullptr;
    std::vector<float> controls;              // per port; control inputs and outputs
    std::vector<std::vector<float>> audio;    // per port; audio outputs (others empty)
    std::vector<std::vector<uint64_t>> atoms; // per port; atom ports, 8-byte aligned
    std::vector<uint32_t> audioOuts;
    // Port index of the first atom input that accepts MIDI events, or -1 when there is none; main
    // refuses to go on in that case.
    int midiIn = -1;
    std::map<std::string, uint32_t> portBySymbol;
    std::vector<std::pair<std::string, float>> pendingParameters; // parameter URI, plain value
};

// URI nodes for sorting ports by class and direction. They are made once in main, shared by every
// Host, and freed there before the world.
struct Nodes
{
    LilvNode *audio, *control, *atom, *input, *output, *midiEvent;
};

// Gives each port its storage and its connection. It has to run after instantiation and before the
// first run. Audio buffers hold exactly block samples, so runBlock must not be asked for more
// frames than that.
void connectAll (Host& h, const Nodes& n, uint32_t block)
{
    const auto numPorts = lilv_plugin_get_num_ports (h.plugin);
    // The outer vectors get their final size before any address is taken; growing controls inside
    // the loop would move values that are already connected.
    h.controls.assign (numPorts, 0.0f);
    h.audio.assign (numPorts, {});
    h.atoms.assign (numPorts, {});
    h.audioOuts.clear();

    std::vector<float> mins (numPorts), maxs (numPorts), defs (numPorts);
    // lilv reports NaN for a range value that the port does not state, hence the NaN test where
    // the default is used below.
    lilv_plugin_get_port_ranges_float (h.plugin, mins.data(), maxs.data(), defs.data());

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (h.plugin, i);
        h.portBySymbol[lilv_node_as_string (lilv_port_get_symbol (h.plugin, port))] = i;

        if (lilv_port_is_a (h.plugin, port, n.control))
        {
            h.controls[i] = std::isnan (defs[i]) ? 0.0f : defs[i];
            lilv_instance_connect_port (h.instance, i, &h.controls[i]);
        }
        else if (lilv_port_is_a (h.plugin, port, n.audio))
        {
            h.audio[i].assign (block, 0.0f);
            lilv_instance_connect_port (h.instance, i, h.audio[i].data());
            if (lilv_port_is_a (h.plugin, port, n.output))
                h.audioOuts.push_back (i);
        }
        else if (lilv_port_is_a (h.plugin, port, n.atom))
        {
            // Elements of 64 bits give the alignment atoms require: 65536 bytes become 8192
            // elements.
            h.atoms[i].assign (atomCapacity / sizeof (uint64_t), 0);
            lilv_instance_connect_port (h.instance, i, h.atoms[i].data());
            if (lilv_port_is_a (h.plugin, port, n.input) &&
                lilv_port_supports_event (h.plugin, port, n.midiEvent) && h.midiIn < 0)
                h.midiIn = (int) i;
        }
        else
        {
            // A port of another kind is connected to null, so that no port is left unconnected.
            lilv_instance_connect_port (h.instance, i, nullptr);
        }
    }
}

/** Runs one block with the given MIDI events (frame, status, note), appending the output. The
    parameter changes queued in the host go first, as patch:Set messages at frame 0.
*/
void runBlock (Host& h, const Nodes& n, uint32_t frames, const std::vector<std::array<uint32_t, 3>>& events,
               std::vector<float>& left, std::vector<float>& right)
{
    const auto chunkType = mapUri (nullptr, LV2_ATOM__Chunk);
    const auto midiType = mapUri (nullptr, LV2_MIDI__MidiEvent);

    // Atom ports are set up again before every run: inputs so that the last block's events are not
    // delivered twice, outputs because the plug-in overwrites the header it was given.
    for (size_t i = 0; i < h.atoms.size(); ++i)
    {
        if (h.atoms[i].empty())
            continue;

        const auto* port = lilv_plugin_get_port_by_index (h.plugin, (uint32_t) i);
        if (! lilv_port_is_a (h.plugin, port, n.input))
        {
            // For an output, the header tells the plug-in how much room it has. The size leaves
            // out the header itself, so 65536 - 8 = 65528 bytes are offered.
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (h.atoms[i].data());
            seq->atom.type = chunkType;
            seq->atom.size = atomCapacity - sizeof (LV2_Atom);
            continue;
        }

        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeatureData);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (h.atoms[i].data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        // Time unit 0 means that event times are audio frames. An atom input other than the MIDI
        // one gets just this empty sequence.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        if ((int) i == h.midiIn)
        {
            // Events in a sequence must be in time order, so the parameter changes, all at frame
            // 0, are written before the notes. They take effect no earlier than this run.
            for (const auto& [uri, value] : h.pendingParameters)
            {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, mapUri (nullptr, LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, mapUri (nullptr, LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, mapUri (nullptr, uri.c_str()));
                lv2_atom_forge_key (&forge, mapUri (nullptr, LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                // Closes the object before the next event starts; while its frame is open,
                // whatever is written also counts towards the object's size.
                lv2_atom_forge_pop (&forge, &object);
            }
            // Each queued change is sent once; later blocks rely on the plug-in keeping the value.
            h.pendingParameters.clear();

            for (const auto& e : events)
            {
                // The third byte is the velocity: 100 for a note-on (0x90), 0 for a note-off
                // (0x80), both on the first MIDI channel.
                const uint8_t msg[3] { (uint8_t) e[1], (uint8_t) e[2], (uint8_t) (e[1] == 0x90 ? 100 : 0) };
                lv2_atom_forge_frame_time (&forge, e[0]);
                lv2_atom_forge_atom (&forge, 3, midiType);
                // The atom header states 3 bytes, and the forge pads the body to 8 so that the
                // next event is aligned again.
                lv2_atom_forge_write (&forge, msg, 3);
            }
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

    lilv_instance_run (h.instance, frames);

    const auto& l = h.audio[h.audioOuts[0]];
    // A single audio output would serve as both channels, though main accepts only plug-ins with
    // two.
    const auto& r = h.audio[h.audioOuts.size() > 1 ? h.audioOuts[1] : h.audioOuts[0]];
    // Only the frames just rendered are copied; after a short block the rest of the buffer still
    // holds older samples.
    left.insert (left.end(), l.begin(), l.begin() + frames);
    right.insert (right.end(), r.begin(), r.begin() + frames);
}

/** Plays notes held from frame 0 for the given number of frames. */
void play (Host& h, const Nodes& n, uint32_t block, uint32_t total, const std::vector<int>& notes,
           std::vector<float>& left, std::vector<float>& right)
{
    // Sends note-ons only, in the first block, so the notes are still held on return and the
    // caller must release them. With 28800 frames and blocks of 256 this makes 112 full blocks and
    // a last one of 128.
    for (uint32_t start = 0; start < total; start += block)
    {
        std::vector<std::array<uint32_t, 3>> events;
        if (start == 0)
            for (auto note : notes)
                events.push_back ({ 0u, 0x90u, (uint32_t) note });
        runBlock (h, n, std::min (block, total - start), events, left, right);
    }
}

// One Fourier bin at any frequency, not tied to a bin grid. The Hann window keeps a strong tone
// from leaking into its neighbours. A sine of amplitude 0.1 in phase in both channels gives about
// 0.2 * 0.5 * 0.5 = 0.05. The range needs at least two samples, since len - 1 is a divisor.
double magnitudeAt (const std::vector<float>& l, const std::vector<float>& r, double rate, double hz,
                    size_t from, size_t to)
{
    double re = 0.0, im = 0.0;
    const auto len = to - from;
    for (size_t i = 0; i < len; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (len - 1));
        const auto x = (double) l[from + i] + r[from + i];
        re += w * x * std::cos (2.0 * M_PI * hz * (double) i / rate);
        im -= w * x * std::sin (2.0 * M_PI * hz * (double) i / rate);
    }
    return std::sqrt (re * re + im * im) / (double) len;
}

// Tries 201 frequencies, a semitone down to a semitone up in 1-cent steps, and returns the offset
// of the strongest, so the result is a whole number of cents.
double centsOffStrongest (const std::vector<float>& l, const std::vector<float>& r, double rate, double hz,
                          size_t from, size_t to)
{
    // Starting below zero lets the first candidate win even on silence. The later zeros are not
    // greater, so silence yields -100 and fails the 3-cent checks.
    double best = -1.0, bestCents = 0.0;
    for (int c = -100; c <= 100; ++c)
    {
        const auto m = magnitudeAt (l, r, rate, hz * std::pow (2.0, c / 1200.0), from, to);
        if (m > best)
        {
            best = m;
            bestCents = c;
        }
    }
    return bestCents;
}

double rmsOf (const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) l[i] * l[i] + (double) r[i] * r[i];
    // Divided by 2 * (to - from) because the sum covers both channels; an empty range counts as
    // silence.
    return to > from ? std::sqrt (sum / (2.0 * (double) (to - from))) : 0.0;
}

// Counts frames, not single samples: a frame that is bad in both channels adds one. Both vectors
// have the same length because runBlock appends equally to each.
int countNonFinite (const std::vector<float>& l, const std::vector<float>& r)
{
    int count = 0;
    for (size_t i = 0; i < l.size(); ++i)
        count += ! std::isfinite (l[i]) || ! std::isfinite (r[i]);
    return count;
}

// Equal temperament from A4 = note 69: note 57 is 12 semitones lower, so 440 / 2 = 220 Hz.
double noteHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// Called by lilv while saving, to read a port's value by symbol. Ports with an audio or atom
// buffer have no single value and give null, as does an unknown symbol.
const void* portValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    auto& h = *static_cast<Host*> (userData);
    const auto it = h.portBySymbol.find (symbol);
    if (it == h.portBySymbol.end() || h.audio[it->second].size() || h.atoms[it->second].size())
        return nullptr;
    *size = sizeof (float);
    *type = mapUri (nullptr, LV2_ATOM__Float);
    return &h.controls[it->second];
}

// The counterpart for restoring. It writes into the float the port is connected to, so the plug-in
// sees the value at its next run; anything but a 4-byte Float is ignored.
void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    auto& h = *static_cast<Host*> (userData);
    const auto it = h.portBySymbol.find (symbol);
    if (it != h.portBySymbol.end() && size == sizeof (float) && type == mapUri (nullptr, LV2_ATOM__Float))
        std::memcpy (&h.controls[it->second], value, sizeof (float));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s URI [RATE [BLOCK [STATE_FILE]]]\n", argv[0]);
        // Wrong usage exits with 2, which tells it apart from the 1 of a failed check.
        return 2;
    }
    const auto rate = argc > 2 ? std::atof (argv[2]) : 48000.0;
    // Sets the buffer size, the largest block announced to the plug-in and the step of play, so it
    // has to be at least 1.
    const auto block = (uint32_t) (argc > 3 ? std::atoi (argv[3]) : 256);

    auto* world = lilv_world_new();
    lilv_world_load_all (world); // LV2_PATH names the build's LV2 folder

    Nodes n {};
    n.audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    n.control = lilv_new_uri (world, LV2_CORE__ControlPort);
    n.atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
    n.input = lilv_new_uri (world, LV2_CORE__InputPort);
    n.output = lilv_new_uri (world, LV2_CORE__OutputPort);
    n.midiEvent = lilv_new_uri (world, LV2_MIDI__MidiEvent);

    auto* uri = lilv_new_uri (world, argv[1]);
    // The plug-in belongs to the world and stays valid until lilv_world_free, so it is not freed
    // separately.
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
    {
        std::printf ("FAIL: no plug-in %s on LV2_PATH\n", argv[1]);
        return 1;
    }

    // What a JUCE-made plug-in asks of its host: URIDs, the block bounds and the sample rate.
    const auto maxBlock = (int32_t) block, minBlock = (int32_t) 1, seqSize = (int32_t) atomCapacity;
    const auto rateFloat = (float) rate;
    // The options point at the local variables above, which must outlive every instantiation,
    // including the later ones for the state check. The minimum is 1 because the last block of a
    // render can be short. The zeroed entry ends the list.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          mapUri (nullptr, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
          mapUri (nullptr, LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
          mapUri (nullptr, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
          mapUri (nullptr, LV2_ATOM__Int), &seqSize },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_PARAMETERS__sampleRate), sizeof (float),
          mapUri (nullptr, LV2_ATOM__Float), &rateFloat },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &unmapFeatureData };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
    // A promise that no run exceeds the announced maximum; play keeps it by capping each block at
    // block frames.
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // Makes an instance with connected ports, not yet activated. When instantiation fails,
    // instance is null and the ports are left alone, so callers test it first.
    const auto newHost = [&]
    {
        Host h;
        h.plugin = plugin;
        h.instance = lilv_plugin_instantiate (plugin, rate, features);
        if (h.instance != nullptr)
            connectAll (h, n, block);
        return h;
    };

    auto a = newHost();
    if (a.instance == nullptr || a.midiIn < 0 || a.audioOuts.size() != 2)
    {
        std::printf ("FAIL: instantiate, or no MIDI input, or not two audio outputs\n");
        return 1;
    }
    // Parameters are the plug-in's patch:writable properties, named by the parameter identifiers.
    const std::string parameterPrefix = std::string (argv[1]) + ":";

    // A pure tone at the note's pitch: the oscillators off (their random detune per note beats),
    // the sine at the note's pitch at full level, no delayed vibrato, chorus or reverb.
    a.pendingParameters = { { parameterPrefix + "levA", 0.0f },     { parameterPrefix + "levB", 0.0f },
                            { parameterPrefix + "hull", 1.0f },     { parameterPrefix + "song", 0.0f },
                            { parameterPrefix + "ensemble", 0.0f }, { parameterPrefix + "reverb", 0.0f } };
    // The changes queued above are still waiting here; they go out with the first block, at the
    // same frame as the first note but ahead of it.
    lilv_instance_activate (a.instance);

    // At 48 kHz this renders 28800 frames and measures from frame 12000 on, leaving the first
    // quarter of a second, with the note's onset, out of the figures.
    const auto total = (uint32_t) (0.6 * rate);
    const auto from = (size_t) (0.25 * rate), to = (size_t) total;

    // Single notes, each released before the next.
    struct SingleNote
    {
        int note;
        const char* name;
    };
    std::vector<float> l, r;
    for (const auto [note, name] : { SingleNote { 57, "A3 (220 Hz)" }, SingleNote { 69, "A4 (440 Hz)" } })
    {
        // A structured binding cannot be captured directly in C++17, so name is copied into a
        // capture of its own. The returned string lives until the check call it is passed to has
        // finished.
        const auto label = [name = name] (const char* what) { return std::string (name) + ": " + what; };
        l.clear();
        r.clear();
        play (a, n, block, total, { note }, l, r);
        check (countNonFinite (l, r) == 0, label ("every sample finite").c_str(), countNonFinite (l, r));
        check (rmsOf (l, r, from, to) > 1e-3, label ("audible").c_str(), rmsOf (l, r, from, to));
        const auto cents = centsOffStrongest (l, r, rate, noteHz (note), from, to);
        check (std::fabs (cents) <= 3.0, label ("strongest partial at its pitch within 3 cents").c_str(), cents);

        std::vector<float> ignoreL, ignoreR;
        // Releases the note in a block of its own whose output is dropped. A tail that outlasts it
        // falls into the start of the next play, where nothing but finiteness is checked until
        // from.
        runBlock (a, n, block, { { 0u, 0x80u, (uint32_t) note } }, ignoreL, ignoreR);
    }

    // Then a chord.
    l.clear();
    r.clear();
    const std::vector<int> chord { 60, 64, 67 };
    play (a, n, block, total, chord, l, r);
    check (countNonFinite (l, r) == 0, "chord: every sample finite", countNonFinite (l, r));
    // Notes 62 and 66 lie between the chord's 60, 64 and 67 and are not played, so the louder of
    // the two serves as the background the chord tones must exceed.
    const auto between = std::max (magnitudeAt (l, r, rate, noteHz (62), from, to),
                                   magnitudeAt (l, r, rate, noteHz (66), from, to));
    for (auto note : chord)
    {
        const auto off = centsOffStrongest (l, r, rate, noteHz (note), from, to);
        check (std::fabs (off) <= 3.0, "chord: tone at its pitch within 3 cents", off);
        // A ratio cancels the overall level, so this check does not depend on how loud the plug-in
        // is.
        const auto ratio = magnitudeAt (l, r, rate, noteHz (note), from, to) / between;
        check (ratio > 5.0, "chord: tone stands above the whole tones between", ratio);
    }

    // State: silence the output, save with lilv, restore into a fresh instance.
    a.pendingParameters = { { parameterPrefix + "out", 0.0f } };
    {
        std::vector<float> ignoreL, ignoreR;
        // Parameter messages reach the plug-in only inside a run, so one block has to pass before
        // the state is saved; otherwise the saved output level would be the old one.
        runBlock (a, n, block, {}, ignoreL, ignoreR);
    }
    // Control port values come through portValue, the rest from the plug-in's own state interface.
    // The four null directories mean that no files are stored with the state.
    auto* state =
        lilv_state_new_from_instance (plugin, a.instance, &mapFeatureData, nullptr, nullptr, nullptr, nullptr,
                                      portValue, &a, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    check (state != nullptr, "state saved", 0);
    if (argc > 4 && state != nullptr)
    {
        auto* text = lilv_state_to_string (world, &mapFeatureData, &unmapFeatureData, state, "urn:surla:saved", nullptr);
        auto* file = std::fopen (argv[4], "w");
        // The null tests come first so that fputs is reached only with both a text and an open
        // file.
        check (text != nullptr && file != nullptr && std::fputs (text, file) >= 0, "state written to a file", 0);
        if (file != nullptr)
            std::fclose (file);
        lilv_free (text);
    }
    // Plays the chord on a new instance, with or without the saved state, and returns its level.
    // The run without it is the control: silence after restoring proves something only if an
    // untouched instance sounds.
    const auto restoredSound = [&] (bool restore)
    {
        auto b = newHost();
        // Restored before activation, while the instance is not running. If saving failed, the
        // instance keeps its defaults and the silence check fails as well.
        if (restore && state != nullptr)
            lilv_state_restore (state, b.instance, setPortValue, &b, 0, features);
        lilv_instance_activate (b.instance);
        std::vector<float> bl, br;
        play (b, n, block, total, chord, bl, br);
        lilv_instance_deactivate (b.instance);
        lilv_instance_free (b.instance);
        return rmsOf (bl, br, from, to);
    };
    const auto fresh = restoredSound (false), restored = restoredSound (true);
    check (fresh > 1e-3, "fresh instance sounds", fresh);
    check (restored < 1e-6, "instance restored from the silenced state is silent", restored);

    std::printf ("lilv_render rate=%g block=%u failures=%d\n", rate, block, failures);

    // The state, the instances and the nodes are released before the world they were made from.
    if (state != nullptr)
        lilv_state_free (state);
    lilv_instance_deactivate (a.instance);
    lilv_instance_free (a.instance);
    lilv_node_free (uri);
    for (auto* node : { n.audio, n.control, n.atom, n.input, n.output, n.midiEvent })
        lilv_node_free (node);
    lilv_world_free (world);
    return failures == 0 ? 0 : 1;
}
