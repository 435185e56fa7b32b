<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Dialog</name>
    <message>
        <source>使用说明</source>
        <translation>User Guide</translation>
    </message>
    <message>
        <source>minimize</source>
        <translation>minimize</translation>
    </message>
    <message>
        <source>maximize</source>
        <translation>maximize</translation>
    </message>
    <message>
        <source>close</source>
        <translation>close</translation>
    </message>
    <message>
        <source>adb command:</source>
        <translation>adb command:</translation>
    </message>
    <message>
        <source>execute</source>
        <translation>execute</translation>
    </message>
    <message>
        <source>terminate</source>
        <translation>terminate</translation>
    </message>
    <message>
        <source>clear</source>
        <translation>clear</translation>
    </message>
    <message>
        <source>Use Simple Mode</source>
        <translation>Use Simple Mode</translation>
    </message>
    <message>
        <source>Contact Server</source>
        <translation>Contact Server</translation>
    </message>
    <message>
        <source>WIFI Connect</source>
        <translation>WIFI Connect</translation>
    </message>
    <message>
        <source>USB Connect</source>
        <translation>USB Connect</translation>
    </message>
    <message>
        <source>Start Config</source>
        <translation>Start Config</translation>
    </message>
    <message>
        <source>bit rate:</source>
        <translation>bit rate:</translation>
    </message>
    <message>
        <source>max size:</source>
        <translation>max size:</translation>
    </message>
    <message>
        <source>original</source>
        <translation>original</translation>
    </message>
    <message>
        <source>record format:</source>
        <translation>record format:</translation>
    </message>
    <message>
        <source>lock orientation:</source>
        <translation>lock orientation:</translation>
    </message>
    <message>
        <source>no lock</source>
        <translation>no lock</translation>
    </message>
    <message>
        <source>record save path:</source>
        <translation>record save path:</translation>
    </message>
    <message>
        <source>select path</source>
        <translation>select path</translation>
    </message>
    <message>
        <source>refresh script</source>
        <translation>refresh script</translation>
    </message>
    <message>
        <source>apply</source>
        <translation>apply</translation>
    </message>
    <message>
        <source>reverse connection</source>
        <translation>reverse connection</translation>
    </message>
    <message>
        <source>record screen</source>
        <translation>record screen</translation>
    </message>
    <message>
        <source>show fps</source>
        <translation>show fps</translation>
    </message>
    <message>
        <source>background record</source>
        <translation>background record</translation>
    </message>
    <message>
        <source>always on top</source>
        <translation>always on top</translation>
    </message>
    <message>
        <source>screen-off</source>
        <translation>screen-off</translation>
    </message>
    <message>
        <source>frameless</source>
        <translation>frameless</translation>
    </message>
    <message>
        <source>stay awake</source>
        <translation>stay awake</translation>
    </message>
    <message>
        <source>USB line</source>
        <translation>USB line</translation>
    </message>
    <message>
        <source>device name:</source>
        <translation>device name:</translation>
    </message>
    <message>
        <source>update name</source>
        <translation>update name</translation>
    </message>
    <message>
        <source>start server</source>
        <translation>start server</translation>
    </message>
    <message>
        <source>stop server</source>
        <translation>stop server</translation>
    </message>
    <message>
        <source>stop all server</source>
        <translation>stop all server</translation>
    </message>
    <message>
        <source>refresh devices</source>
        <translation>refresh devices</translation>
    </message>
    <message>
        <source>get device IP</source>
        <translation>get device IP</translation>
    </message>
    <message>
        <source>start adbd</source>
        <translation>start adbd</translation>
    </message>
    <message>
        <source>install sndcpy</source>
        <translation>install sndcpy</translation>
    </message>
    <message>
        <source>start audio</source>
        <translation>start audio</translation>
    </message>
    <message>
        <source>stop audio</source>
        <translation>stop audio</translation>
    </message>
    <message>
        <source>Wireless</source>
        <translation>Wireless</translation>
    </message>
    <message>
        <source>wireless connect</source>
        <translation>wireless connect</translation>
    </message>
    <message>
        <source>wireless disconnect</source>
        <translation>wireless disconnect</translation>
    </message>
    <message>
        <source>自动刷新</source>
        <translation>Auto refresh</translation>
    </message>
    <message>
        <source>设备列表：（双击设备可同屏连接）</source>
        <translation>Devices (double-click one to mirror it)</translation>
    </message>
</context>
<context>
    <name>VideoForm</name>
    <message>
        <source>file does not exist</source>
        <translation>file does not exist</translation>
    </message>
</context>
<context>
    <name>TrayController</name>
    <message>
        <source>show</source>
        <translation>show</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>quit</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Hidden here!</source>
        <translation>Hidden here!</translation>
    </message>
</context>
<context>
    <name>ToolForm</name>
    <message>
        <source>Tool</source>
        <translation>Tool</translation>
    </message>
    <message>
        <source>group control</source>
        <translation>group control</translation>
    </message>
    <message>
        <source>full screen</source>
        <translation>full screen</translation>
    </message>
    <message>
        <source>expand notify</source>
        <translation>expand notify</translation>
    </message>
    <message>
        <source>touch switch</source>
        <translation>touch switch</translation>
    </message>
    <message>
        <source>open screen</source>
        <translation>open screen</translation>
    </message>
    <message>
        <source>close screen</source>
        <translation>close screen</translation>
    </message>
    <message>
        <source>power</source>
        <translation>power</translation>
    </message>
    <message>
        <source>volume up</source>
        <translation>volume up</translation>
    </message>
    <message>
        <source>volume down</source>
        <translation>volume down</translation>
    </message>
    <message>
        <source>app switch</source>
        <translation>app switch</translation>
    </message>
    <message>
        <source>menu</source>
        <translation>menu</translation>
    </message>
    <message>
        <source>home</source>
        <translation>home</translation>
    </message>
    <message>
        <source>return</source>
        <translation>return</translation>
    </message>
    <message>
        <source>screen shot</source>
        <translation>screen shot</translation>
    </message>
</context>
</TS>
