' Saves from several processes at once: "write W" saves writer W's own set of the six values again and again;
' "read N" creates N settings objects meanwhile and checks that each holds one writer's whole set (before the
' first save, the defaults are writer 0's set).
Option Explicit
Dim passed, failed, p, i, w
passed = 0
failed = 0
If WScript.Arguments(0) = "write" Then
    w = CInt(WScript.Arguments(1))
    Set p = CreateObject("Pelmorix.MScriptPrefs")
    ' A failing save is reported with its number and text rather than ending the script unexplained.
    On Error Resume Next
    For i = 1 To 30
        p.MinMass = 100 + w
        p.MaxMass = 1000 + w
        p.massTol = 0.5 + w
        p.BPCThreshold = 10 + w
        p.ADCChannel = 1 + w
        p.SavePrefs
        If Err.Number <> 0 Then
            WScript.Echo "FAIL save " & i & " of writer " & w & ": error " & Err.Number & ": " & Err.Description
            failed = 1
            Err.Clear
            Exit For
        End If
    Next
    On Error GoTo 0
    If failed = 0 Then passed = 1
Else
    For i = 1 To CInt(WScript.Arguments(1))
        Set p = CreateObject("Pelmorix.MScriptPrefs")
        w = p.MinMass - 100
        If p.MaxMass = 1000 + w And p.massTol = 0.5 + w And p.BPCThreshold = 10 + w And p.ADCChannel = 1 + w Then
            passed = passed + 1
        Else
            failed = failed + 1
            If failed <= 5 Then WScript.Echo "FAIL a mixture: " & p.MinMass & " " & p.MaxMass & " " & p.massTol & " " & p.BPCThreshold & " " & p.ADCChannel
        End If
    Next
End If
WScript.Echo passed & " passed, " & failed & " failed"
' The verdict is the exit code too: under load Wine now and then loses a script's last line of output.
If failed > 0 Then WScript.Quit 1
