' Both public classes through late binding, as a host's script engine uses them. Prints its own tally:
' Wine's cscript exits 0 and silently on an uncaught script error.
Option Explicit
Dim passed, failed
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

Sub CheckError(name, number, text)
    If Err.Number = number And Err.Description = text Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & name & ": got " & Err.Number & " """ & Err.Description & """, expected " & number & " """ & text & """"
    End If
    Err.Clear
End Sub

Const ThresholdText = "The intensity threshold must be set to 1 count or more."
Const StopMassText = "The stop mass must be higher than the start mass."
Const ChannelText = "The valid ADC channel number is a number from 1 to 16."
Const ExploreText = "Script processing can be started only from the Halvorin Nilo Explore module."

Dim p, q, c, x, f, s
Set p = CreateObject("Pelmorix.MScriptPrefs")

' An empty store gives the defaults, in the declared types.
Check "massTol default", p.massTol = 0.5 And TypeName(p.massTol) = "Double"
Check "MinMass default", p.MinMass = 100
Check "MaxMass default", p.MaxMass = 1000
Check "BPCThreshold default", p.BPCThreshold = 10
Check "UseADC default", p.UseADC = False And TypeName(p.UseADC) = "Boolean"
Check "ADCChannel default", p.ADCChannel = 1 And TypeName(p.ADCChannel) = "Integer"

' Puts from variables arrive by reference to a variant; literals by value.
x = 0.25
p.massTol = x
Check "massTol put from a variable", p.massTol = 0.25 And x = 0.25
p.MinMass = 200
x = 900
p.MaxMass = x
Check "MinMass, MaxMass put", p.MinMass = 200 And p.MaxMass = 900
p.BPCThreshold = 1
Check "BPCThreshold put of 1 is held", p.BPCThreshold = 1
x = True
p.UseADC = x
Check "UseADC put", p.UseADC = True
x = 16
p.ADCChannel = x
Check "ADCChannel put of 16", p.ADCChannel = 16 And TypeName(p.ADCChannel) = "Integer"
p.ADCChannel = 1
Check "ADCChannel put of 1", p.ADCChannel = 1
p.ADCChannel = 16
p.massTol = "0.25"
Check "massTol put as text is converted", p.massTol = 0.25

' Refusals keep the held value and reach the script with the exact number and text.
On Error Resume Next
p.BPCThreshold = 0.999
CheckError "BPCThreshold 0.999", 34, ThresholdText
x = 0
p.BPCThreshold = x
CheckError "BPCThreshold 0 from a variable", 34, ThresholdText
p.MaxMass = 200
CheckError "MaxMass equal to MinMass", 14, StopMassText
p.ADCChannel = 0
CheckError "ADCChannel 0", 55, ChannelText
x = 17
p.ADCChannel = x
CheckError "ADCChannel 17", 55, ChannelText
p.ADCChannel = 40000
CheckError "ADCChannel beyond 16 bits", 6, "Overflow"
p.massTol = "half"
CheckError "massTol put of a non-number", 13, "Type mismatch"
x = p.NoSuchMember
Check "unknown member raises 438", Err.Number = 438
Err.Clear
On Error GoTo 0
Check "refused puts left the values", p.BPCThreshold = 1 And p.MaxMass = 900 And p.ADCChannel = 16
p.MaxMass = 200.000001
Check "MaxMass just above MinMass is held", p.MaxMass = 200.000001
p.MaxMass = 900

' Saved values reach an object created afterwards, and only then.
Set q = CreateObject("Pelmorix.MScriptPrefs")
Check "a second object reads the store, not the first object", q.massTol = 0.5
p.SavePrefs
Check "the earlier second object keeps its values", q.massTol = 0.5 And q.ADCChannel = 1
Set q = CreateObject("Pelmorix.MScriptPrefs")
Check "read back: massTol", q.massTol = 0.25
Check "read back: MinMass", q.MinMass = 200
Check "read back: MaxMass", q.MaxMass = 900
Check "read back: BPCThreshold", q.BPCThreshold = 1
Check "read back: UseADC", q.UseADC = True
Check "read back: ADCChannel", q.ADCChannel = 16

' The script object.
Set c = CreateObject("Pelmorix.ProcessClass")
c.BatchStart
c.BatchEnd
f = "C:\data\run 1.wiff"
s = CInt(3)
c.SampleStart f, s
Check "SampleStart leaves its arguments", f = "C:\data\run 1.wiff" And s = 3 And TypeName(s) = "Integer"
c.SampleEnd f, s
Check "SampleEnd leaves its arguments", f = "C:\data\run 1.wiff" And s = 3 And TypeName(s) = "Integer"
On Error Resume Next
c.ProcessActive
CheckError "ProcessActive with no host running", 334, ExploreText
c.ProcessActive
CheckError "ProcessActive again", 334, ExploreText
On Error GoTo 0

WScript.Echo passed & " passed, " & failed & " failed"
