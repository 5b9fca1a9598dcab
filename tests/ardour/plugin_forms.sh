# SPDX-License-Identifier: MIT
# Our plugins' identities and korvane's settings as Ardour sees them, in one place for
# tests/ardour/ardour_test.sh and scripts/ardour-soak.sh (sourced, not run).

# Every LV2 plugin of our bundles, and the ones Ardour cannot load by design (CV ports),
# whose scan warnings are expected; the LADSPA IDs of our plugins.
NQA_LV2_URIS=(urn:nqhost:module:rz-korvane2:hz-q urn:nqhost:module:rz-korvane2:cv urn:nqhost:module:wq-stepgrid)
NQA_LV2_CV_URIS=(urn:nqhost:module:rz-korvane2:cv)
NQA_LADSPA_IDS=(5132782 5132610)

# The forms that must load on a mono track ("TYPE ID"), audio inputs and outputs after.
NQA_LOADABLE=(
    "LV2 urn:nqhost:module:rz-korvane2:hz-q 1 1"
    "LADSPA 5132782 1 1"
    "LV2 urn:nqhost:module:wq-stepgrid 0 0"
    "LADSPA 5132610 0 0"
)

# korvane's audio form in both formats with settings other than the defaults, as
# Ardour's parameter labels and values (lists by index), and the same for nqhost render
# as pins: a pin value is float(port value x factor), computed by the test from the
# "PIN=PORT*FACTOR" entries; "Input Mode" is held at Hz/Q by the form.
NQA_KORVANE_LV2="LV2 urn:nqhost:module:rz-korvane2:hz-q"
NQA_KORVANE_LV2_PARAMS="Cutoff=1200;Q=2.5;Type=2;Gain compensation=1;Stages=2"
NQA_KORVANE_LADSPA="LADSPA 5132782"
NQA_KORVANE_LADSPA_PARAMS="Cutoff (Hz)=1200;Q=2.5;Type=2;Gain compensation=1;Stages=2"
NQA_KORVANE_SETS=("Input Mode=Hz/Q" "Freq(Hz) | Pitch(v)=1200*0.1" "Q | Res(v)=2.5*0.1" "Filter Type=BP1"
    "Gain Compensation=On" "Filter Stages=3")

# The block the adapter decides input states by (Stopped after one block of one value):
# the host's maxBlockLength for LV2, which Ardour 7 announces as 8192, its fixed
# largest cycle; 1024 for LADSPA, which has no such option (docs/plugins.md).
NQA_BLOCK_LV2=8192
NQA_BLOCK_LADSPA=1024
