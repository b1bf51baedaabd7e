' After the installer has run: both classes created by ProgID, the settings at their defaults (the store is
' empty). Prints its own tally: Wine's cscript exits 0 and silently on an uncaught script error.
Option Explicit
Dim passed, failed, p, prefs
passed = 0
failed = 0

Sub Check(name, condition)
    If condition Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & name
    End If
End Sub

On Error Resume Next
Set p = CreateObject("Pelmorix.ProcessClass")
Check "create Pelmorix.ProcessClass (" & Err.Number & " " & Err.Description & ")", Err.Number = 0
Err.Clear
p.BatchStart
Check "ProcessClass.BatchStart (" & Err.Number & ")", Err.Number = 0
Err.Clear
Set prefs = CreateObject("Pelmorix.MScriptPrefs")
Check "create Pelmorix.MScriptPrefs (" & Err.Number & " " & Err.Description & ")", Err.Number = 0
Err.Clear
Check "massTol " & prefs.massTol, prefs.massTol = 0.5
Check "MinMass " & prefs.MinMass, prefs.MinMass = 100
Check "MaxMass " & prefs.MaxMass, prefs.MaxMass = 1000
Check "BPCThreshold " & prefs.BPCThreshold, prefs.BPCThreshold = 10
Check "UseADC " & prefs.UseADC, prefs.UseADC = False
Check "ADCChannel " & prefs.ADCChannel, prefs.ADCChannel = 1
Check "no error reading the settings (" & Err.Number & " " & Err.Description & ")", Err.Number = 0
WScript.Echo passed & " passed, " & failed & " failed"
