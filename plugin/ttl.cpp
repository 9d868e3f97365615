// Writes the bundle's manifest.ttl and tarvo.ttl from the port table, at
// build time: tarvo_ttl BUNDLE_DIR BINARY_NAME.
#include <cstdio>
#include <string>

#include "ports.h"

namespace {

// Both files start with the same prefix block, because Turtle only accepts a prefixed name after
// its prefix is declared; main puts it in front of the manifest and of the description.
const char *PREFIXES =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A number as Turtle reads it: always with a decimal point, so it is a
// decimal literal and not an integer.
std::string num(float v) {
    // "%.1f" always prints a point and one decimal, so 18000 becomes "18000.0" and 0 becomes
    // "0.0"; any value is rounded to one decimal place.
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", (double)v);
    return b;
}

// Builds one port's node; i is the port's place in PORTS, so the lv2:index the host reads is the
// same index run() uses for port[i].
std::string port(int i, const PortDef &p) {
    std::string s = "\t\t[\n\t\t\ta ";
    switch (p.kind) {
    case PK_AUDIO_IN: s += "lv2:InputPort , lv2:AudioPort"; break;
    case PK_AUDIO_OUT: s += "lv2:OutputPort , lv2:AudioPort"; break;
    case PK_MIDI_IN: s += "lv2:InputPort , atom:AtomPort"; break;
    // Triggers and plain controls share the same classes; a trigger differs only by the
    // pprops:trigger property added below.
    case PK_TRIGGER:
    case PK_CONTROL: s += "lv2:InputPort , lv2:ControlPort"; break;
    // PK_OUTPUT and any other kind end up here as control outputs.
    default: s += "lv2:OutputPort , lv2:ControlPort"; break;
    }
    s += " ;\n\t\t\tlv2:index " + std::to_string(i) + " ;\n";
    s += std::string("\t\t\tlv2:symbol \"") + p.sym + "\" ;\n";
    s += std::string("\t\t\tlv2:name \"") + p.name + "\"";
    // The MIDI port takes an atom sequence of MIDI events and time:Position objects; lv2:control
    // designates it as the port for the host's control events, including its transport.
    if (p.kind == PK_MIDI_IN) {
        s += " ;\n\t\t\tatom:bufferType atom:Sequence ;\n\t\t\tatom:supports midi:MidiEvent , time:Position ;\n"
             "\t\t\tlv2:designation lv2:control";
    }
    // Only control ports get default, minimum and maximum; audio and MIDI ports end after their
    // name.
    if (p.kind == PK_TRIGGER || p.kind == PK_CONTROL || p.kind == PK_OUTPUT) {
        s += " ;\n\t\t\tlv2:default " + num(p.def) + " ;\n\t\t\tlv2:minimum " + num(p.min) +
             " ;\n\t\t\tlv2:maximum " + num(p.max);
        std::string props;
        // Joins the properties with " , " so a single lv2:portProperty lists them all, e.g.
        // "rec_1" gives "pprops:trigger , lv2:toggled".
        auto prop = [&](const char *w) { props += std::string(props.empty() ? "" : " , ") + w; };
        if (p.kind == PK_TRIGGER) prop("pprops:trigger");
        if (p.flags & PF_TOGGLED) prop("lv2:toggled");
        if (p.flags & PF_INTEGER) prop("lv2:integer");
        if (p.flags & PF_LOG) prop("pprops:logarithmic");
        if (p.flags & PF_STATES) prop("lv2:enumeration");
        // The latency output is marked as reporting latency and designated lv2:latency, so the
        // host can compensate for it; notOnGUI keeps it off generated interfaces.
        if (p.act == PA_LATENCY) {
            prop("lv2:reportsLatency");
            prop("pprops:notOnGUI");
        }
        if (!props.empty()) s += " ;\n\t\t\tlv2:portProperty " + props;
        if (p.act == PA_LATENCY) s += " ;\n\t\t\tlv2:designation lv2:latency";
        if (p.unit) s += std::string(" ;\n\t\t\tunits:unit units:") + p.unit;
        // The five labels map onto the values 0 to 4 in order, which matches the 0..4 range that
        // TRK_OUTS gives every state port.
        if (p.flags & PF_STATES) {
            const char *names[5] = {"empty", "recording", "playing", "overdubbing", "stopped"};
            s += " ;\n\t\t\tlv2:scalePoint ";
            for (int k = 0; k < 5; k++)
                s += std::string(k ? " , " : "") + "[ rdfs:label \"" + names[k] + "\" ; rdf:value " +
                     num((float)k) + " ]";
        }
    }
    // Only the node is closed here; main adds the " ," or " ." that separates it from the next
    // port.
    return s + "\n\t\t]";
}

// False if the file can't be opened, if fewer bytes are written than the text holds, or if closing
// fails; only a failed open prints a message.
bool write(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Exits 2 on wrong arguments, 1 if either file fails to be written, 0 otherwise.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvo_ttl BUNDLE_DIR BINARY_NAME\n");
        return 2;
    }
    const std::string dir = argv[1], uri = std::string("<") + PLUGIN_URI + ">";
    // The manifest only names the plugin, its binary (BINARY_NAME exactly as given) and the file
    // that describes it.
    std::string man = std::string(PREFIXES) + uri + "\n\ta lv2:Plugin ;\n\tlv2:binary <" + argv[2] +
                      "> ;\n\trdfs:seeAlso <tarvo.ttl> .\n";
    // urid:map is the only required feature; everything else is optional, and state:interface is
    // the extension data that pl_state_interface supplies.
    std::string d = std::string(PREFIXES) + uri +
                    "\n\ta lv2:Plugin ;\n"
                    "\tdoap:name \"Tarvo looper\" ;\n"
                    "\trdfs:comment \"A live looper: five tracks over a master loop, commands from MIDI "
                    "or from trigger controls, and its loops saved with the host's project.\" ;\n"
                    "\tlv2:requiredFeature urid:map ;\n"
                    "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength , "
                    "bufsz:fixedBlockLength , bufsz:powerOf2BlockLength , log:log , "
                    "state:threadSafeRestore ;\n"
                    "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
                    "\tlv2:extensionData state:interface ;\n"
                    "\tlv2:port\n";
    // Each port but the last is followed by " ,"; the last ends the lv2:port list and the
    // statement with " .".
    for (int i = 0; i < PORT_COUNT; i++) d += port(i, PORTS[i]) + (i + 1 < PORT_COUNT ? " ,\n" : " .\n");
    // The && means tarvo.ttl is not written at all if writing the manifest fails.
    return write(dir + "/manifest.ttl", man) && write(dir + "/tarvo.ttl", d) ? 0 : 1;
}
