// The same members from JScript, whose error numbers are the full failure status.
var passed = 0, failed = 0;

function check(name, condition) {
    if (condition) {
        passed++;
    } else {
        failed++;
        WScript.Echo("FAIL " + name);
    }
}

function checkError(name, number, text, action) {
    try {
        action();
        failed++;
        WScript.Echo("FAIL " + name + ": no error");
    } catch (e) {
        if ((e.number & 0xFFFF) == number && e.description == text && e.number < 0) {
            passed++;
        } else {
            failed++;
            WScript.Echo("FAIL " + name + ": got " + e.number + " \"" + e.description + "\"");
        }
    }
}

var p = new ActiveXObject("Pelmorix.MScriptPrefs");
check("defaults", p.massTol == 0.5 && p.MinMass == 100 && p.MaxMass == 1000 && p.BPCThreshold == 10 &&
                  p.UseADC === false && p.ADCChannel === 1);

p.massTol = 0.75;
p.MinMass = 150;
p.MaxMass = 950;
p.BPCThreshold = 2.5;
p.UseADC = true;
p.UseADC = false;
p.ADCChannel = 3;
check("puts", p.massTol == 0.75 && p.MinMass == 150 && p.MaxMass == 950 && p.BPCThreshold == 2.5 &&
              p.UseADC === false && p.ADCChannel === 3);

checkError("BPCThreshold 0.5", 34, "The intensity threshold must be set to 1 count or more.",
           function () { p.BPCThreshold = 0.5; });
checkError("MaxMass below MinMass", 14, "The stop mass must be higher than the start mass.",
           function () { p.MaxMass = 100; });
checkError("ADCChannel 17", 55, "The valid ADC channel number is a number from 1 to 16.",
           function () { p.ADCChannel = 17; });
check("refusals left the values", p.BPCThreshold == 2.5 && p.MaxMass == 950 && p.ADCChannel === 3);

p.SavePrefs();
var q = new ActiveXObject("Pelmorix.MScriptPrefs");
check("read back", q.massTol == 0.75 && q.MinMass == 150 && q.MaxMass == 950 && q.BPCThreshold == 2.5 &&
                   q.UseADC === false && q.ADCChannel === 3);

var c = new ActiveXObject("Pelmorix.ProcessClass");
c.BatchStart();
c.SampleStart("run.wiff", 2);
c.SampleEnd("run.wiff", 2);
c.BatchEnd();
checkError("ProcessActive with no host running", 334,
           "Script processing can be started only from the Halvorin Nilo Explore module.",
           function () { c.ProcessActive(); });

WScript.Echo(passed + " passed, " + failed + " failed");
