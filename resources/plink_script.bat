echo off
setlocal EnableDelayedExpansion
cd /d "!KESTRUNE_DIR!"
if defined KESTRUNE_PWFILE (
  plink_qv.exe -ssh -no-antispoof -pwfile "!KESTRUNE_PWFILE!" !KESTRUNE_TARGET! exit
) else (
  plink_qv.exe -ssh -no-antispoof !KESTRUNE_TARGET! exit
)
if errorlevel 1 echo The registration did not complete: the SSH tool ended with an error.
echo Done register host
pause
