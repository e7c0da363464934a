"""granted.py RELAY_LOG FOLDER: the setup built the trace folders' access list and set it on FOLDER.

Wine keeps no access lists on files (it makes one up from the Unix mode bits), so the grant is
checked where it is made: in Wine's relay trace of the setup, the access list in SDDL (SYSTEM and
the administrators full control, the Users group modify, inherited by files and folders made
there) is converted, and SetFileSecurityW sets a DACL on the folder; both succeed.
"""
import re
import sys

SDDL = 'L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)"'

log = open(sys.argv[1], errors="replace").read().splitlines()
folder = sys.argv[2]


def succeeded(function, start):
    """Whether the call of function on the line start returned 1 (on the same thread)."""
    thread = log[start].split(":")[0]
    for line in log[start + 1:]:
        if line.startswith(thread + ":Ret  advapi32." + function + "()"):
            return "retval=00000001" in line
    return False


built = any("Call advapi32.ConvertStringSecurityDescriptorToSecurityDescriptorW(" in line
            and SDDL in line and succeeded("ConvertStringSecurityDescriptorToSecurityDescriptorW", i)
            for i, line in enumerate(log))
# DACL_SECURITY_INFORMATION is 4.
target = 'L"' + folder.replace("\\", "\\\\") + '",00000004,'
set_ = any("Call advapi32.SetFileSecurityW(" in line and target in line
           and succeeded("SetFileSecurityW", i) for i, line in enumerate(log))
print("access list built: %s; set on %s: %s" % (built, folder, set_))
sys.exit(0 if built and set_ else 1)
