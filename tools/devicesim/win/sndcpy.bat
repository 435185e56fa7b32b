@echo off
rem Audio script of the simulated phone, for Windows programs under Wine:
rem   sndcpy.bat SERIAL PORT
rem adb.exe beside it hands the arguments to the devicesim relay, which runs
rem the Linux audio script (sndcpy.sh beside the Linux adb) with them.
"%~dp0adb.exe" --devicesim-sndcpy %*
exit /b %ERRORLEVEL%
