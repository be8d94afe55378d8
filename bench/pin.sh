# What holds a timed run to one processor, sourced by the benchmark scripts
# and by `./build.sh bench`: `$pin COMMAND` runs COMMAND on the last
# processor, or on processor PIN; where taskset is missing, as the scheduler
# places it.
#
# On the two-processor virtual machine these figures are taken on, the same
# program runs up to half as fast again on one processor as on the other,
# which one is the slower changes within the hour, and the scheduler puts
# each run on either. A median then follows whichever processor more runs
# happened to fall on, and two runs of a script disagreed by up to 15% (the
# fastest run, tried instead, did worse). With every run on one processor
# two runs back to back agree within 9%; over the hour the commands that
# only read still drift against the floors (docs/performance.md has the
# figures).
pin=
if command -v taskset >/dev/null; then
  pin="taskset -c ${PIN:-$(($(nproc) - 1))}"
fi
