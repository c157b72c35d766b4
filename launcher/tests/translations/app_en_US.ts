<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>probe</name>
    <message>
        <source>app</source>
        <translation>app en_US</translation>
    </message>
</context>
</TS>
