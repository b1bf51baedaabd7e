' After unregistration neither ProgID can be created.
Option Explicit
Dim passed, failed, progId, o
passed = 0
failed = 0
On Error Resume Next
For Each progId In Array("Pelmorix.ProcessClass", "Pelmorix.MScriptPrefs")
    Err.Clear
    Set o = CreateObject(progId)
    If Err.Number = 429 And Err.Description = "ActiveX component can't create object" Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & progId & ": " & Err.Number & " " & Err.Description
    End If
Next
WScript.Echo passed & " passed, " & failed & " failed"
