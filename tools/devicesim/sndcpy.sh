#!/bin/sh
# Audio forwarding script of the simulated phone.
#   sndcpy.sh SERIAL PORT
# Starts the phone's audio-capture service (48 kHz, stereo, signed 16-bit
# little-endian PCM of a 440 Hz sine), forwards local TCP port PORT to it and
# exits once the stream is ready to be connected to. Uses the adb beside it.
set -u
if [ "$#" -ne 2 ]; then
    echo "usage: sndcpy.sh SERIAL PORT" >&2
    exit 2
fi
serial=$1
port=$2
here=$(dirname "$(readlink -f "$0")")
adb="$here/adb"

echo "Starting audio capture on $serial"
"$adb" -s "$serial" shell am start-foreground-service -n org.mirovia.devicesim.audio/.CaptureService || exit 1
"$adb" -s "$serial" forward "tcp:$port" localabstract:devicesim_audio || exit 1
echo "Audio stream ready on port $port"
exit 0
