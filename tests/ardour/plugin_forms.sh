# SPDX-License-Identifier: MIT
# Our plugins' identities and korvane's settings as Ardour sees them, in one place for
# tests/ardour/ardour_test.sh and scripts/ardour-soak.sh (sourced, not run).

# Every LV2 plugin of our bundles, and the ones Ardour cannot load by design (CV ports),
# whose scan warnings are expected; the LADSPA IDs of our plugins.
NQA_LV2_URIS=(urn:nqhost:module:rz-korvane2 urn:nqhost:module:rz-korvane2:control urn:nqhost:module:wq-stepgrid)
NQA_LV2_CV_URIS=(urn:nqhost:module:rz-korvane2)
NQA_LADSPA_IDS=(5132782 5132610)

# The forms that must load on a mono track ("TYPE ID"), audio inputs and outputs after.
NQA_LOADABLE=(
    "LV2 urn:nqhost:module:rz-korvane2:control 1 1"
    "LADSPA 5132782 1 1"
    "LV2 urn:nqhost:module:wq-stepgrid 0 0"
    "LADSPA 5132610 0 0"
)

# korvane's audio form in both formats, with settings other than the defaults: Ardour's
# parameter labels and values (list items by index), and the same for nqhost render as
# pin=value (the pin value is the port value times the form's factor).
NQA_KORVANE_LV2="LV2 urn:nqhost:module:rz-korvane2:control"
NQA_KORVANE_LADSPA="LADSPA 5132782"
NQA_KORVANE_PARAMS="Freq(Hz) | Pitch(v)=120;Q | Res(v)=2.5;Filter Type=2;Gain Compensation=1;Filter Stages=2"
NQA_KORVANE_SETS=("Freq(Hz) | Pitch(v)=120" "Q | Res(v)=2.5" "Filter Type=BP1" "Gain Compensation=On" "Filter Stages=3")

# The block the adapter decides input states by (Stopped after one block of one value):
# the host's maxBlockLength for LV2, which Ardour 7 announces as 8192, its fixed
# largest cycle; 1024 for LADSPA, which has no such option (docs/plugins.md).
NQA_BLOCK_LV2=8192
NQA_BLOCK_LADSPA=1024
