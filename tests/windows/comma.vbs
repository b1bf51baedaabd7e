' Run under a locale with a comma as decimal separator: the component converts as the platform does.
Option Explicit
Dim passed, failed, p, q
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

Check "the locale is a comma one", CStr(1.5) = "1,5"
Set p = CreateObject("Pelmorix.MScriptPrefs")
Check "massTol default is 0,5", CStr(p.massTol) = "0,5" And p.massTol = 0.5
p.SavePrefs
p.MinMass = "2,5"
Check "text put read with the comma", p.MinMass = 2.5
p.MaxMass = "1.000"
Check "grouping accepted", p.MaxMass = 1000
Set q = CreateObject("Pelmorix.MScriptPrefs")
Check "saved 0,5 reads back as 0.5", q.massTol = 0.5

WScript.Echo passed & " passed, " & failed & " failed"
