#!/usr/bin/env bash
# Makes the four tiny drum sounds of the example kit with sox. They are
# FLAC files at 24000 Hz, so loading them shows both a compressed format and
# the conversion to the session's rate. Pads follow the names' order.
set -euo pipefail
cd "$(dirname "$0")"
r=24000
sox -R -n -r $r -c 1 -b 16 1-kick.flac synth 0.4 sine 150:45 fade p 0.002 0.4 0.35 gain -2
sox -R -n -r $r -c 1 -b 16 2-snare.flac synth 0.25 whitenoise synth 0.25 sine mix 190 \
  fade p 0.001 0.25 0.23 gain -4
sox -R -n -r $r -c 1 -b 16 3-hat.flac synth 0.06 whitenoise gain -8 highpass 6000 fade p 0.001 0.06 0.055 gain 4
sox -R -n -r $r -c 1 -b 16 4-openhat.flac synth 0.6 whitenoise gain -8 highpass 5000 fade p 0.001 0.6 0.55
