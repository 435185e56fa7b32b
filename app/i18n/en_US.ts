<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>Dialog</name>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>使用说明</source>
        <translation>使用说明</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>minimize</source>
        <translation>minimize</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>maximize</source>
        <translation>maximize</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>close</source>
        <translation>close</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>adb command:</source>
        <translation>adb command:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>execute</source>
        <translation>execute</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>terminate</source>
        <translation>terminate</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>clear</source>
        <translation>clear</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>Use Simple Mode</source>
        <translation>Use Simple Mode</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>Contact Server</source>
        <translation>Contact Server</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>WIFI Connect</source>
        <translation>WIFI Connect</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>USB Connect</source>
        <translation>USB Connect</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>Start Config</source>
        <translation>Start Config</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>bit rate:</source>
        <translation>bit rate:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>max size:</source>
        <translation>max size:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>original</source>
        <translation>original</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>record format:</source>
        <translation>record format:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>lock orientation:</source>
        <translation>lock orientation:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>no lock</source>
        <translation>no lock</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>record save path:</source>
        <translation>record save path:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <location filename="../dialog.cpp" line="372"/>
        <source>select path</source>
        <translation>select path</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>refresh script</source>
        <translation>refresh script</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>apply</source>
        <translation>apply</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>reverse connection</source>
        <translation>reverse connection</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>record screen</source>
        <translation>record screen</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>show fps</source>
        <translation>show fps</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>background record</source>
        <translation>background record</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>always on top</source>
        <translation>always on top</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>screen-off</source>
        <translation>screen-off</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>frameless</source>
        <translation>frameless</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>stay awake</source>
        <translation>stay awake</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>USB line</source>
        <translation>USB line</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>device name:</source>
        <translation>device name:</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>update name</source>
        <translation>update name</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>start server</source>
        <translation>start server</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>stop server</source>
        <translation>stop server</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>stop all server</source>
        <translation>stop all server</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>refresh devices</source>
        <translation>refresh devices</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>get device IP</source>
        <translation>get device IP</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>start adbd</source>
        <translation>start adbd</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>install sndcpy</source>
        <translation>install sndcpy</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>start audio</source>
        <translation>start audio</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>stop audio</source>
        <translation>stop audio</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>Wireless</source>
        <translation>Wireless</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>wireless connect</source>
        <translation>wireless connect</translation>
    </message>
    <message>
        <location filename="../ui/dialog.ui" line="7"/>
        <source>wireless disconnect</source>
        <translation>wireless disconnect</translation>
    </message>
    <message>
        <location filename="../dialog.cpp" line="105"/>
        <source>自动刷新</source>
        <translation>自动刷新</translation>
    </message>
    <message>
        <location filename="../dialog.cpp" line="151"/>
        <source>设备列表：（双击设备可同屏连接）</source>
        <translation>设备列表：（双击设备可同屏连接）</translation>
    </message>
</context>
<context>
    <name>TrayController</name>
    <message>
        <location filename="../tray/traycontroller.cpp" line="0"/>
        <source>show</source>
        <translation>show</translation>
    </message>
    <message>
        <location filename="../tray/traycontroller.cpp" line="0"/>
        <source>quit</source>
        <translation>quit</translation>
    </message>
    <message>
        <location filename="../tray/traycontroller.cpp" line="0"/>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <location filename="../tray/traycontroller.cpp" line="0"/>
        <source>Hidden here!</source>
        <translation>Hidden here!</translation>
    </message>
</context>
<context>
    <name>ToolForm</name>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>Tool</source>
        <translation>Tool</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>group control</source>
        <translation>group control</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>full screen</source>
        <translation>full screen</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>expand notify</source>
        <translation>expand notify</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>touch switch</source>
        <translation>touch switch</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>open screen</source>
        <translation>open screen</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>close screen</source>
        <translation>close screen</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>power</source>
        <translation>power</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>volume up</source>
        <translation>volume up</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>volume down</source>
        <translation>volume down</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>app switch</source>
        <translation>app switch</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>menu</source>
        <translation>menu</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>home</source>
        <translation>home</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>return</source>
        <translation>return</translation>
    </message>
    <message>
        <location filename="../tools/toolform.ui" line="0"/>
        <source>screen shot</source>
        <translation>screen shot</translation>
    </message>
</context>
</TS>
